-- The parish's administration from the app: administrators make members staff or administrators,
-- correct the church's funds to a counted total, and list the members with their e-mail addresses.
-- Like the money operations, each takes an optional request id, so a call sent again acts once.

-- Roles --------------------------------------------------------------------------------------

-- Sets both marks at once: the screen shows the member's two switches and sends what they show,
-- so a repeated or late request can never toggle a role the wrong way.
--
-- The parish always keeps an administrator: nobody could give the role back from the app
-- otherwise. Every current administrator's row is locked (in id order, so two calls never
-- deadlock) before they are counted: two administrators removing each other at once are taken one
-- after the other, and the second is refused as removing the last one. The caller's own role is
-- looked at again under those locks, after that count (so that the second hears why): one removed
-- while waiting for them does not act.
--
-- Answers {"id", "permission", "admin"}, not the profile: the answer is kept with the request id
-- for 90 days, and the profile holds the member's home address.
create function public.set_member_roles(p_user_id uuid, p_staff boolean, p_admin boolean,
                                        p_request_id uuid default null)
returns jsonb
language plpgsql security definer set search_path = '' as $$
declare
  recorded jsonb := app_private.claim_request(p_request_id, 'set_member_roles',
                                               jsonb_build_array(p_user_id, p_staff, p_admin));
  target public.profiles;
  new_permission text := case when p_staff then 'granted' end;
  new_admin text := case when p_admin then 'admin' end;
  answer jsonb;
begin
  if recorded is not null then
    return recorded -> 'result';
  end if;
  perform app_private.require_admin();
  if p_staff is null or p_admin is null then
    perform app_private.refuse('invalid_input', 'Please choose the member''s roles.');
  end if;

  perform 1 from public.profiles where admin = 'admin' or id = p_user_id order by id for update;
  select * into target from public.profiles where id = p_user_id;
  if not found then
    perform app_private.refuse('invalid_input', 'This member has no profile.');
  end if;
  if target.admin = 'admin' and new_admin is null
     and not exists (select 1 from public.profiles where admin = 'admin' and id <> p_user_id) then
    perform app_private.refuse('last_admin', 'The parish must keep at least one administrator.');
  end if;
  perform app_private.require_admin(); -- again, under the locks

  -- The audit log's trigger records the change, with the caller as its actor.
  update public.profiles set permission = new_permission, admin = new_admin
   where id = p_user_id and (permission, admin) is distinct from (new_permission, new_admin);
  answer := jsonb_build_object('id', p_user_id, 'permission', new_permission, 'admin', new_admin);
  perform app_private.record_outcome(p_request_id, answer);
  return answer;
end $$;

-- Funds --------------------------------------------------------------------------------------

-- Sets the church's funds to the total an administrator counted (the bank statement, the safe),
-- with the reason. The ledger records the difference, so its amounts keep adding up to the total,
-- and the reason as the row's reference. A correction to the total already held is recorded too,
-- as a ledger row of 0: a treasurer's confirmation of the books is worth keeping. It changes no
-- funds, so the audit log, which records changes, has no entry for it.
create function public.set_church_funds(p_amount bigint, p_reason text, p_request_id uuid default null)
returns bigint
language plpgsql security definer set search_path = '' as $$
declare
  recorded jsonb := app_private.claim_request(p_request_id, 'set_church_funds',
                                               jsonb_build_array(p_amount, p_reason));
  reason text := btrim(p_reason, E' \t\r\n');
  held bigint;
  total bigint;
begin
  if recorded is not null then
    return (recorded ->> 'result')::bigint;
  end if;
  perform app_private.require_admin();
  if p_amount is null or p_amount < 0 then
    perform app_private.refuse('invalid_amount', 'Please enter a valid amount.');
  end if;
  if nullif(reason, '') is null then
    perform app_private.refuse('invalid_input', 'Please give a reason for the correction.');
  end if;
  select total_funds into held from public.funds where id = 1 for update;
  if not found then
    perform app_private.refuse('invalid_input', 'The church funds are not set up.');
  end if;
  -- From funds below zero (a stipend may take them there), a total near the largest bigint is a
  -- difference no ledger row can hold.
  if p_amount::numeric - held > 9223372036854775807 then
    perform app_private.refuse('invalid_amount', 'Please enter a valid amount.');
  end if;
  total := app_private.record_funds_change('set', p_amount - held, reason);
  perform app_private.record_outcome(p_request_id, to_jsonb(total));
  return total;
end $$;

-- Members ------------------------------------------------------------------------------------

-- The members with their e-mail addresses, for the administrators' screen: the only way anyone
-- reads another member's e-mail address through the API. Named members first, by name (whatever
-- its case), then by e-mail address.
create function public.list_members()
returns table (id uuid, full_name text, email text, is_staff boolean, is_admin boolean, stipends bigint,
               joined_at timestamptz, last_sign_in_at timestamptz)
language plpgsql stable security definer set search_path = '' as $$
begin
  perform app_private.require_admin();
  return query
    select p.id, p.full_name, u.email::text, p.permission is not distinct from 'granted',
           p.admin is not distinct from 'admin', coalesce(p.stipends, 0), u.created_at, u.last_sign_in_at
      from public.profiles p
      join auth.users u on u.id = p.id
     order by lower(nullif(btrim(p.full_name), '')) nulls last, lower(u.email::text), p.id;
end $$;

-- Privileges ---------------------------------------------------------------------------------

-- Only signed-in members reach these, and each checks the caller's role itself.
revoke all on function public.set_member_roles(uuid, boolean, boolean, uuid),
  public.set_church_funds(bigint, text, uuid), public.list_members() from public, anon;
grant execute on function public.set_member_roles(uuid, boolean, boolean, uuid),
  public.set_church_funds(bigint, text, uuid), public.list_members() to authenticated, service_role;
