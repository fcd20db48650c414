-- Money records a treasurer can trust: a money or stock operation sent again with its request id
-- acts once; every stipend change has its ledger row; role, stipend, funds and stock changes,
-- allocations, new items and announcements leave an entry in an append-only audit log.

-- Request ids --------------------------------------------------------------------------------

-- The outcome of each operation called with a request id, by the caller who made it. A reply lost
-- on the way (timeout, Wi-Fi drop) leaves the app unsure; it sends the same request again, and
-- gets the recorded outcome instead of a second payment. A refused operation keeps no outcome:
-- the database undoes everything a refused call wrote, its claim included, so the same request
-- sent again is checked again; it never acts twice either way.
create table app_private.request_outcomes (
  request_id uuid primary key,
  caller uuid,
  operation text not null,
  arguments jsonb not null,
  result jsonb,
  at timestamptz not null default now()
);
create index request_outcomes_at_idx on app_private.request_outcomes (at);
revoke all on app_private.request_outcomes from public, anon, authenticated, service_role;

-- Claims `p_request_id` for this call. Null: the call is to act (no id, or an id not seen before).
-- Otherwise {"result": ...}, the outcome recorded for the same request. A second call with the
-- same id waits at the insert until the first commits (and then finds its outcome) or is rolled
-- back (and then acts itself): concurrent calls act once.
create function app_private.claim_request(p_request_id uuid, p_operation text, p_arguments jsonb) returns jsonb
language plpgsql security definer set search_path = '' as $$
declare
  recorded app_private.request_outcomes;
begin
  if p_request_id is null then
    return null;
  end if;
  insert into app_private.request_outcomes (request_id, caller, operation, arguments)
  values (p_request_id, auth.uid(), p_operation, p_arguments)
  on conflict (request_id) do nothing;
  if found then
    return null;
  end if;
  select * into recorded from app_private.request_outcomes where request_id = p_request_id;
  if recorded.caller is distinct from auth.uid() or recorded.operation <> p_operation
     or recorded.arguments <> p_arguments then
    perform app_private.refuse('request_id_reused',
      'This request was already made with other details. Please try again.');
  end if;
  return jsonb_build_object('result', recorded.result);
end $$;

-- Records what the claimed request returned. Outcomes are kept 90 days: each new one removes at
-- most 20 older than that, so no scheduler is needed and no write waits for a large sweep.
create function app_private.record_outcome(p_request_id uuid, p_result jsonb) returns void
language plpgsql security definer set search_path = '' as $$
begin
  if p_request_id is null then
    return;
  end if;
  update app_private.request_outcomes set result = p_result where request_id = p_request_id;
  delete from app_private.request_outcomes
   where request_id in (select request_id from app_private.request_outcomes
                         where at < now() - interval '90 days'
                         order by at limit 20 for update skip locked);
end $$;

-- Stipend ledger -----------------------------------------------------------------------------

-- Every change of a member's stipends, in the same transaction: a member's amounts add up to
-- their stipends, and their last balance_after is their stipends. member_name keeps the name the
-- row was written under, so the rows outlive a deleted account.
create table public.stipend_ledger (
  id bigint generated always as identity primary key,
  at timestamptz not null default now(),
  actor uuid references auth.users (id) on delete set null,
  user_id uuid references auth.users (id) on delete set null,
  member_name text not null,
  kind text not null check (kind in ('opening', 'add', 'withdraw')),
  amount bigint not null,
  balance_after bigint not null,
  funds_ledger_id bigint references public.church_funds_ledger (id)
);
create index stipend_ledger_user_idx on public.stipend_ledger (user_id, id);

alter table public.stipend_ledger enable row level security;
create policy "members read their own stipend ledger, administrators all" on public.stipend_ledger
  for select to authenticated using (user_id = (select auth.uid()) or (select app_private.is_admin()));
revoke all on public.stipend_ledger from public, anon, authenticated, service_role;
grant select on public.stipend_ledger to authenticated, service_role;

-- Written by whatever changes the stipends (the functions below, the server's admin commands,
-- SQL), so that the ledger cannot miss one. A change that moved church funds names that funds
-- ledger row through vellmoor.stipend_funds_ledger_id, set for the transaction by its function.
create function app_private.record_stipend_change() returns trigger
language plpgsql security definer set search_path = '' as $$
declare
  before bigint := case when tg_op = 'UPDATE' then coalesce(old.stipends, 0) else 0 end;
  after bigint := coalesce(new.stipends, 0);
begin
  if after = before then
    return null;
  end if;
  insert into public.stipend_ledger (actor, user_id, member_name, kind, amount, balance_after, funds_ledger_id)
  values (auth.uid(), new.id, coalesce(app_private.display_name(new.id), 'Unknown member'),
          case when after > before then 'add' else 'withdraw' end, after - before, after,
          nullif(current_setting('vellmoor.stipend_funds_ledger_id', true), '')::bigint);
  return null;
end $$;

create trigger record_stipend_change after insert or update of stipends on public.profiles
  for each row execute function app_private.record_stipend_change();

-- The stipends held before the ledger existed, as each member's opening row.
insert into public.stipend_ledger (user_id, member_name, kind, amount, balance_after)
select p.id, coalesce(app_private.display_name(p.id), 'Unknown member'), 'opening', p.stipends, p.stipends
  from public.profiles p
 where coalesce(p.stipends, 0) <> 0
 order by p.id;

-- Audit log ----------------------------------------------------------------------------------

-- Who changed what, from what: one entry per changed row, written by triggers whoever writes
-- (the API, the server's admin commands, SQL). actor is the signed-in member, null for the
-- server's own commands and SQL; it is no foreign key, so an entry outlives its actor's account.
create table public.audit_log (
  id bigint generated always as identity primary key,
  at timestamptz not null default now(),
  actor uuid,
  action text not null,
  subject_table text not null,
  subject_id text,
  old jsonb,
  new jsonb
);
create index audit_log_subject_idx on public.audit_log (subject_table, subject_id);

alter table public.audit_log enable row level security;
create policy "administrators read the audit log" on public.audit_log
  for select to authenticated using ((select app_private.is_admin()));
revoke all on public.audit_log from public, anon, authenticated, service_role;
grant select on public.audit_log to authenticated, service_role;

-- Trigger arguments: the action (for profiles, chosen by what changed), the key column, then the
-- columns to record. An update records the watched columns that changed, before and after; an
-- insert records them as written.
create function app_private.audit_change() returns trigger
language plpgsql security definer set search_path = '' as $$
declare
  watched text[] := tg_argv[2:];
  before jsonb := case when tg_op = 'UPDATE' then to_jsonb(old) end;
  after jsonb := to_jsonb(new);
  changed text[];
  action text := tg_argv[0];
begin
  select coalesce(array_agg(c), '{}') into changed
    from unnest(watched) c
   where before is null and after -> c <> 'null'::jsonb
      or before is not null and before -> c is distinct from after -> c;
  if cardinality(changed) = 0 then
    return null;
  end if;
  if action = 'profile' then
    action := case when changed <@ array['stipends'] then 'stipend_changed'
                   when not 'stipends' = any(changed) then 'role_changed'
                   else 'role_and_stipend_changed' end;
  end if;
  insert into public.audit_log (actor, action, subject_table, subject_id, old, new)
  values (auth.uid(), action, tg_table_name, after ->> tg_argv[1],
          (select jsonb_object_agg(c, before -> c) from unnest(changed) c where before is not null),
          (select jsonb_object_agg(c, after -> c) from unnest(changed) c));
  return null;
end $$;

create trigger audit_profile after insert or update of permission, admin, stipends on public.profiles
  for each row execute function app_private.audit_change('profile', 'id', 'permission', 'admin', 'stipends');
create trigger audit_funds after insert or update of total_funds on public.funds
  for each row execute function app_private.audit_change('funds_changed', 'id', 'total_funds');
create trigger audit_stock after update of quantity_available on public.inventory
  for each row execute function app_private.audit_change('stock_changed', 'item_id', 'quantity_available');
create trigger audit_item_added after insert on public.inventory
  for each row execute function app_private.audit_change('item_added', 'item_id', 'item_name',
                                                          'quantity_available');
create trigger audit_allocation after insert on public.allocations
  for each row execute function app_private.audit_change('allocation_made', 'id', 'event_name',
                                                          'funds_allocated', 'date', 'items', 'quantities');
create trigger audit_post_added after insert on public.posts
  for each row execute function app_private.audit_change('post_added', 'id', 'user_id', 'caption', 'image_url');

-- Append-only, for the table's owner too: an entry is changed or removed only inside
-- app_private.prune_audit_log, which first writes an entry saying so and names it in
-- vellmoor.audit_maintenance for its own transaction.
create function app_private.keep_audit_log() returns trigger
language plpgsql security definer set search_path = '' as $$
declare
  maintenance bigint := nullif(current_setting('vellmoor.audit_maintenance', true), '')::bigint;
begin
  if maintenance is not null and exists (
       select 1 from public.audit_log
        where id = maintenance and action = 'audit_log_pruned' and at = now()) then
    return case when tg_op = 'DELETE' then old else new end;
  end if;
  raise exception using errcode = '42501', message = 'The audit log cannot be changed.', hint = 'not_allowed';
end $$;

create trigger keep_audit_log before update or delete on public.audit_log
  for each row execute function app_private.keep_audit_log();
create trigger keep_audit_log_whole before truncate on public.audit_log
  for each statement execute function app_private.keep_audit_log();

-- Removes the entries older than p_before, after writing one that says so; the count removed.
-- For the server's administrators, from SQL: no API role may call it.
create function app_private.prune_audit_log(p_before timestamptz) returns bigint
language plpgsql security definer set search_path = '' as $$
declare
  entry bigint;
  removed bigint;
begin
  insert into public.audit_log (actor, action, subject_table, new)
  values (auth.uid(), 'audit_log_pruned', 'audit_log', jsonb_build_object('before', p_before))
  returning id into entry;
  perform set_config('vellmoor.audit_maintenance', entry::text, true);
  delete from public.audit_log where at < p_before and id <> entry;
  get diagnostics removed = row_count;
  perform set_config('vellmoor.audit_maintenance', '', true);
  return removed;
end $$;

-- Operations ---------------------------------------------------------------------------------

-- Each keeps its one signature, with p_request_id last and optional, so a call without it still
-- names exactly one function. Arguments the database ignores (the client's clock) are left out of
-- what a repeated request must match.

drop function public.add_item(text, integer, text, timestamp);
create function public.add_item(p_item_name text, p_quantity integer, p_item_image text, p_edited_at timestamp,
                                p_request_id uuid default null)
returns public.inventory
language plpgsql security definer set search_path = '' as $$
declare
  recorded jsonb := app_private.claim_request(p_request_id, 'add_item',
                                               jsonb_build_array(p_item_name, p_quantity, p_item_image));
  item public.inventory;
begin
  if recorded is not null then
    return jsonb_populate_record(null::public.inventory, recorded -> 'result');
  end if;
  item := app_private.add_item_at(p_item_name, p_quantity, p_item_image, app_private.parish_now());
  perform app_private.record_outcome(p_request_id, to_jsonb(item));
  return item;
end $$;

drop function public.set_item_quantity(bigint, integer, integer, timestamp);
create function public.set_item_quantity(p_item_id bigint, p_quantity integer, p_expected_before integer,
                                         p_edited_at timestamp, p_request_id uuid default null)
returns public.inventory
language plpgsql security definer set search_path = '' as $$
declare
  recorded jsonb := app_private.claim_request(p_request_id, 'set_item_quantity',
                                               jsonb_build_array(p_item_id, p_quantity, p_expected_before));
  item public.inventory;
begin
  if recorded is not null then
    return jsonb_populate_record(null::public.inventory, recorded -> 'result');
  end if;
  item := app_private.set_item_quantity_at(p_item_id, p_quantity, p_expected_before, app_private.parish_now());
  perform app_private.record_outcome(p_request_id, to_jsonb(item));
  return item;
end $$;

-- The old body stays as it was, out of the API.
alter function public.add_church_funds(bigint) set schema app_private;
alter function app_private.add_church_funds(bigint) rename to add_church_funds_once;
create function public.add_church_funds(p_amount bigint, p_request_id uuid default null) returns bigint
language plpgsql security definer set search_path = '' as $$
declare
  recorded jsonb := app_private.claim_request(p_request_id, 'add_church_funds', jsonb_build_array(p_amount));
  total bigint;
begin
  if recorded is not null then
    return (recorded ->> 'result')::bigint;
  end if;
  total := app_private.add_church_funds_once(p_amount);
  perform app_private.record_outcome(p_request_id, to_jsonb(total));
  return total;
end $$;

-- A stipend is paid out of the church's funds (which may go below zero); its stipend ledger row
-- names the funds ledger row of the payment.
drop function public.add_stipend(uuid, bigint);
create function public.add_stipend(p_user_id uuid, p_amount bigint, p_request_id uuid default null) returns bigint
language plpgsql security definer set search_path = '' as $$
declare
  recorded jsonb := app_private.claim_request(p_request_id, 'add_stipend', jsonb_build_array(p_user_id, p_amount));
  stipend bigint;
begin
  if recorded is not null then
    return (recorded ->> 'result')::bigint;
  end if;
  perform app_private.require_admin();
  perform app_private.require_valid_amount(p_amount);
  perform 1 from public.funds where id = 1 for update;
  perform 1 from public.profiles where id = p_user_id for update;
  if not found then
    perform app_private.refuse('invalid_input', 'This member has no profile.');
  end if;
  perform app_private.record_funds_change('stipend', -p_amount, p_user_id::text);
  perform set_config('vellmoor.stipend_funds_ledger_id',
                     currval(pg_catalog.pg_get_serial_sequence('public.church_funds_ledger', 'id'))::text, true);
  update public.profiles set stipends = coalesce(stipends, 0) + p_amount where id = p_user_id
  returning stipends into stipend;
  perform set_config('vellmoor.stipend_funds_ledger_id', '', true);
  perform app_private.record_outcome(p_request_id, to_jsonb(stipend));
  return stipend;
end $$;

alter function public.withdraw_stipend(uuid, bigint) set schema app_private;
alter function app_private.withdraw_stipend(uuid, bigint) rename to withdraw_stipend_once;
create function public.withdraw_stipend(p_user_id uuid, p_amount bigint, p_request_id uuid default null)
returns bigint
language plpgsql security definer set search_path = '' as $$
declare
  recorded jsonb := app_private.claim_request(p_request_id, 'withdraw_stipend',
                                               jsonb_build_array(p_user_id, p_amount));
  stipend bigint;
begin
  if recorded is not null then
    return (recorded ->> 'result')::bigint;
  end if;
  stipend := app_private.withdraw_stipend_once(p_user_id, p_amount);
  perform app_private.record_outcome(p_request_id, to_jsonb(stipend));
  return stipend;
end $$;

drop function public.allocate(text, bigint, timestamp, bigint[], integer[], timestamp);
create function public.allocate(p_event_name text, p_amount bigint, p_date timestamp, p_item_ids bigint[],
                                p_quantities integer[], p_now timestamp, p_request_id uuid default null)
returns public.allocations
language plpgsql security definer set search_path = '' as $$
declare
  recorded jsonb := app_private.claim_request(p_request_id, 'allocate',
    jsonb_build_array(p_event_name, p_amount, p_date, p_item_ids, p_quantities));
  allocation public.allocations;
begin
  if recorded is not null then
    return jsonb_populate_record(null::public.allocations, recorded -> 'result');
  end if;
  allocation := app_private.allocate_at(p_event_name, p_amount, p_date, p_item_ids, p_quantities,
                                        app_private.parish_now());
  perform app_private.record_outcome(p_request_id, to_jsonb(allocation));
  return allocation;
end $$;

-- Privileges ---------------------------------------------------------------------------------

-- The funds ledger is append-only like the stipend ledger and the audit log: the schema's default
-- privileges gave the service role (which passes row security) every write on it, so one API key
-- could rewrite or remove the church's payments. Its functions and the server's admin commands,
-- which write it as its owner, are unaffected.
revoke all on public.church_funds_ledger from service_role;
grant select on public.church_funds_ledger to service_role;

revoke all on function app_private.claim_request(uuid, text, jsonb), app_private.record_outcome(uuid, jsonb),
  app_private.record_stipend_change(), app_private.audit_change(), app_private.keep_audit_log(),
  app_private.prune_audit_log(timestamptz) from public;
revoke all on function app_private.add_church_funds_once(bigint), app_private.withdraw_stipend_once(uuid, bigint)
  from public, anon, authenticated, service_role;
revoke all on function public.add_item(text, integer, text, timestamp, uuid),
  public.set_item_quantity(bigint, integer, integer, timestamp, uuid), public.add_church_funds(bigint, uuid),
  public.add_stipend(uuid, bigint, uuid), public.withdraw_stipend(uuid, bigint, uuid),
  public.allocate(text, bigint, timestamp, bigint[], integer[], timestamp, uuid) from public, anon;
grant execute on function public.add_item(text, integer, text, timestamp, uuid),
  public.set_item_quantity(bigint, integer, integer, timestamp, uuid), public.add_church_funds(bigint, uuid),
  public.add_stipend(uuid, bigint, uuid), public.withdraw_stipend(uuid, bigint, uuid),
  public.allocate(text, bigint, timestamp, bigint[], integer[], timestamp, uuid) to authenticated, service_role;
