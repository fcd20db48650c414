-- Accounts, sessions and refresh tokens, and the functions the auth service calls.
-- Runs on every start: everything here is idempotent.

do $$ begin
  execute format('alter database %I set timezone to %L', current_database(), 'UTC');
end $$;

create table if not exists auth.users (
  instance_id uuid,
  id uuid primary key default gen_random_uuid(),
  aud varchar(255) not null default 'authenticated',
  role varchar(255) not null default 'authenticated',
  email varchar(255),
  encrypted_password varchar(255),
  email_confirmed_at timestamptz,
  phone text,
  phone_confirmed_at timestamptz,
  confirmed_at timestamptz generated always as (least(email_confirmed_at, phone_confirmed_at)) stored,
  last_sign_in_at timestamptz,
  raw_app_meta_data jsonb not null default '{}',
  raw_user_meta_data jsonb not null default '{}',
  is_super_admin boolean,
  banned_until timestamptz,
  deleted_at timestamptz,
  is_anonymous boolean not null default false,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);
create unique index if not exists users_email_key on auth.users (lower(email)) where email is not null;

create table if not exists auth.sessions (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references auth.users (id) on delete cascade,
  aal text not null default 'aal1',
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);
create index if not exists sessions_user_id_idx on auth.sessions (user_id);

-- Only a digest of each refresh token is kept: a copy of this table signs nobody in.
create table if not exists auth.refresh_tokens (
  id bigserial primary key,
  token_hash bytea not null unique,
  user_id uuid not null references auth.users (id) on delete cascade,
  session_id uuid not null references auth.sessions (id) on delete cascade,
  parent_id bigint,
  revoked boolean not null default false,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);
create index if not exists refresh_tokens_session_idx on auth.refresh_tokens (session_id, revoked);
-- The token itself, sealed with a key only its parent token gives (_backend.seal_key): a holder
-- of an older token of the session can be handed the live one again, yet the table alone still
-- gives no token away. Null for tokens that start a session.
alter table auth.refresh_tokens add column if not exists sealed_by_parent bytea;
create index if not exists refresh_tokens_parent_idx on auth.refresh_tokens (parent_id);

revoke all on auth.users, auth.sessions, auth.refresh_tokens from public, anon, authenticated;
revoke all on sequence auth.refresh_tokens_id_seq from public, anon, authenticated;

create schema if not exists _backend;
revoke all on schema _backend from public;
grant usage on schema _backend to authenticator;

create or replace function _backend.user_json(u auth.users) returns jsonb
language sql stable set search_path = '' as $$
  select jsonb_build_object(
    'id', u.id, 'aud', u.aud, 'role', u.role,
    'email', coalesce(u.email, ''), 'phone', coalesce(u.phone, ''),
    'app_metadata', u.raw_app_meta_data, 'user_metadata', u.raw_user_meta_data,
    'identities', jsonb_build_array(jsonb_build_object(
      'identity_id', u.id, 'id', u.id, 'user_id', u.id, 'provider', 'email', 'email', coalesce(u.email, ''),
      'identity_data', jsonb_build_object('sub', u.id, 'email', coalesce(u.email, ''),
                                          'email_verified', u.email_confirmed_at is not null,
                                          'phone_verified', false),
      'created_at', u.created_at, 'updated_at', u.updated_at)),
    'created_at', u.created_at, 'updated_at', u.updated_at, 'is_anonymous', u.is_anonymous)
  || jsonb_strip_nulls(jsonb_build_object(
    'email_confirmed_at', u.email_confirmed_at, 'confirmed_at', u.confirmed_at,
    'last_sign_in_at', u.last_sign_in_at));
$$;

create or replace function _backend.token_text(raw bytea) returns text
language sql immutable set search_path = '' as $$
  select rtrim(translate(encode(raw, 'base64'), '+/', '-_'), '=');
$$;

create or replace function _backend.seal_key(p_parent_token text) returns bytea
language sql immutable set search_path = '' as $$
  select extensions.digest('vellmoor refresh token child of ' || p_parent_token, 'sha256');
$$;

drop function if exists _backend.issue_refresh_token(uuid, uuid, bigint);
-- p_parent_token: the parent's own text when the caller has it, so that the child can be sealed.
create or replace function _backend.issue_refresh_token(p_user uuid, p_session uuid, p_parent bigint,
                                                        p_parent_token text) returns text
language plpgsql security definer set search_path = '' as $$
declare
  raw bytea := extensions.gen_random_bytes(32);
  token text := _backend.token_text(raw);
begin
  insert into auth.refresh_tokens (token_hash, user_id, session_id, parent_id, sealed_by_parent)
  values (extensions.digest(token, 'sha256'), p_user, p_session, p_parent,
          case when p_parent_token is not null
               then extensions.encrypt(raw, _backend.seal_key(p_parent_token), 'aes-cbc/pad:none') end);
  return token;
end $$;

-- The session's live token, unsealed down the chain from a revoked token `t` whose text the
-- caller gave; null when a link on the way was issued unsealed.
create or replace function _backend.unseal_active(t auth.refresh_tokens, p_token text) returns text
language plpgsql security definer stable set search_path = '' as $$
declare
  link auth.refresh_tokens := t;
  link_token text := p_token;
  child auth.refresh_tokens;
begin
  loop
    select * into child from auth.refresh_tokens
     where parent_id = link.id and session_id = t.session_id and id > link.id order by id limit 1;
    if not found or child.sealed_by_parent is null then
      return null;
    end if;
    link_token := _backend.token_text(
      extensions.decrypt(child.sealed_by_parent, _backend.seal_key(link_token), 'aes-cbc/pad:none'));
    if extensions.digest(link_token, 'sha256') <> child.token_hash then
      return null;
    end if;
    if not child.revoked then
      return link_token;
    end if;
    link := child;
  end loop;
end $$;

create or replace function _backend.start_session(p_user uuid) returns jsonb
language plpgsql security definer set search_path = '' as $$
declare
  u auth.users;
  session_id uuid;
begin
  update auth.users set last_sign_in_at = now() where id = p_user returning * into u;
  insert into auth.sessions (user_id) values (p_user) returning id into session_id;
  return jsonb_build_object('user', _backend.user_json(u), 'session_id', session_id,
                            'refresh_token', _backend.issue_refresh_token(p_user, session_id, null, null));
end $$;

-- Errors that the service turns into answers come back as {"error": code}: a raised
-- exception would roll back what must stay written (a revoked token family).
create or replace function _backend.sign_up(p_email text, p_password text, p_meta jsonb, p_with_session boolean)
returns jsonb language plpgsql security definer set search_path = '' as $$
declare
  u auth.users;
  violated text;
begin
  insert into auth.users (email, encrypted_password, email_confirmed_at, raw_app_meta_data, raw_user_meta_data)
  values (p_email, extensions.crypt(p_password, extensions.gen_salt('bf', 10)), now(),
          '{"provider":"email","providers":["email"]}', coalesce(p_meta, '{}'))
  returning * into u;
  if not p_with_session then
    return jsonb_build_object('user', _backend.user_json(u));
  end if;
  return _backend.start_session(u.id);
exception when unique_violation then
  get stacked diagnostics violated = constraint_name;
  if violated = 'users_email_key' then
    return jsonb_build_object('error', 'user_already_exists');
  end if;
  raise;
end $$;

create or replace function _backend.sign_in(p_email text, p_password text) returns jsonb
language plpgsql security definer set search_path = '' as $$
declare
  u auth.users;
begin
  select * into u from auth.users where lower(email) = lower(p_email) and deleted_at is null;
  if not found then
    -- Hash anyway, so the answer's timing does not tell which addresses exist.
    perform extensions.crypt(p_password, '$2a$10$' || repeat('a', 53));
    return jsonb_build_object('error', 'invalid_credentials');
  end if;
  if u.encrypted_password is null
     or u.encrypted_password <> extensions.crypt(p_password, u.encrypted_password) then
    return jsonb_build_object('error', 'invalid_credentials');
  end if;
  if u.banned_until is not null and u.banned_until > now() then
    return jsonb_build_object('error', 'user_banned');
  end if;
  -- The password may have changed while it was hashed. Checked again under the lock a change
  -- holds, so a sign-in with the old password never gets a session after the change has ended
  -- every other one.
  perform 1 from auth.users where id = u.id and encrypted_password = u.encrypted_password for no key update;
  if not found then
    return jsonb_build_object('error', 'invalid_credentials');
  end if;
  return _backend.start_session(u.id);
end $$;

-- Rotation: each use revokes the token and issues its child, so a session has one chain and
-- one live token. A revoked token is answered with that live token itself, not a new one,
-- when it is the live token's parent (its holder lost the answer to its refresh), as the
-- hosted service does, or when it was revoked within the reuse interval (clients racing to
-- refresh); there the hosted service would start a second chain from the old token. Any other
-- reuse means the token leaked: the whole family is revoked.
create or replace function _backend.refresh(p_token text, p_reuse_interval_seconds integer) returns jsonb
language plpgsql security definer set search_path = '' as $$
declare
  t auth.refresh_tokens;
  active auth.refresh_tokens;
  u auth.users;
  parent_token text := p_token;
  handed text;
begin
  select * into t from auth.refresh_tokens where token_hash = extensions.digest(p_token, 'sha256') for update;
  if not found then
    return jsonb_build_object('error', 'refresh_token_not_found');
  end if;
  perform 1 from auth.sessions where id = t.session_id for update;
  if not found then
    return jsonb_build_object('error', 'session_not_found');
  end if;
  if t.revoked then
    select * into active from auth.refresh_tokens
     where session_id = t.session_id and not revoked order by id desc limit 1 for update;
    if active.id is null
       or (active.parent_id is distinct from t.id
           and t.updated_at + make_interval(secs => p_reuse_interval_seconds) <= now()) then
      update auth.refresh_tokens set revoked = true, updated_at = now()
       where session_id = t.session_id and not revoked;
      return jsonb_build_object('error', 'refresh_token_already_used');
    end if;
    handed := _backend.unseal_active(t, p_token);
    if handed is null then
      -- The live token was issued before tokens were sealed: rotate it instead, unsealed.
      t := active;
      parent_token := null;
    end if;
  end if;
  select * into u from auth.users where id = t.user_id;
  if u.banned_until is not null and u.banned_until > now() then
    return jsonb_build_object('error', 'user_banned');
  end if;
  update auth.sessions set updated_at = now() where id = t.session_id;
  if handed is null then
    update auth.refresh_tokens set revoked = true, updated_at = now() where id = t.id;
    handed := _backend.issue_refresh_token(u.id, t.session_id, t.id, parent_token);
  end if;
  return jsonb_build_object('user', _backend.user_json(u), 'session_id', t.session_id, 'refresh_token', handed);
end $$;

create or replace function _backend.get_user(p_user uuid, p_session uuid) returns jsonb
language plpgsql security definer stable set search_path = '' as $$
declare
  u auth.users;
begin
  select * into u from auth.users where id = p_user and deleted_at is null;
  if not found then
    return jsonb_build_object('error', 'user_not_found');
  end if;
  if p_session is not null and not exists (select 1 from auth.sessions where id = p_session and user_id = p_user) then
    return jsonb_build_object('error', 'session_not_found');
  end if;
  return jsonb_build_object('user', _backend.user_json(u));
end $$;

create or replace function _backend.sign_out(p_user uuid, p_session uuid, p_scope text) returns jsonb
language plpgsql security definer set search_path = '' as $$
begin
  if not exists (select 1 from auth.sessions where id = p_session and user_id = p_user) then
    return jsonb_build_object('error', 'session_not_found');
  end if;
  if p_scope = 'local' then
    delete from auth.sessions where id = p_session;
  elsif p_scope = 'others' then
    delete from auth.sessions where user_id = p_user and id <> p_session;
  else
    delete from auth.sessions where user_id = p_user;
  end if;
  return '{}'::jsonb;
end $$;

-- A new password: every session of the account but `p_keep_session` (all of them when null) ends,
-- and its refresh tokens with it. Returns how many sessions ended.
create or replace function _backend.set_password(p_user uuid, p_password text, p_keep_session uuid)
returns integer language plpgsql security definer set search_path = '' as $$
declare
  ended integer;
begin
  update auth.users set encrypted_password = extensions.crypt(p_password, extensions.gen_salt('bf', 10)),
                        updated_at = now()
   where id = p_user;
  delete from auth.sessions where user_id = p_user and id is distinct from p_keep_session;
  get diagnostics ended = row_count;
  return ended;
end $$;

-- A member's own changes, from a session that must still exist. Null arguments change nothing;
-- p_current_password is checked when given. Every refusal comes before the first write, and the
-- account's row stays locked to the end, so two changes at once cannot both pass the checks.
create or replace function _backend.update_user(p_user uuid, p_session uuid, p_password text,
                                                p_current_password text, p_email text, p_data jsonb)
returns jsonb language plpgsql security definer set search_path = '' as $$
declare
  u auth.users;
begin
  -- Not `for update`: a sign-in's new session only needs the row to stay, and may go on.
  select * into u from auth.users where id = p_user and deleted_at is null for no key update;
  if not found then
    return jsonb_build_object('error', 'user_not_found');
  end if;
  perform 1 from auth.sessions where id = p_session and user_id = p_user for update;
  if not found then
    return jsonb_build_object('error', 'session_not_found');
  end if;
  -- Whether another account has the address is not told: no change of address is made anyway.
  if p_email is not null and p_email <> lower(coalesce(u.email, '')) then
    return jsonb_build_object('error', 'email_change_unavailable');
  end if;
  if p_password is not null and u.encrypted_password is not null then
    if p_current_password is not null
       and u.encrypted_password <> extensions.crypt(p_current_password, u.encrypted_password) then
      return jsonb_build_object('error', 'current_password_invalid');
    end if;
    if u.encrypted_password = extensions.crypt(p_password, u.encrypted_password) then
      return jsonb_build_object('error', 'same_password');
    end if;
  end if;
  if p_password is not null then
    perform _backend.set_password(p_user, p_password, p_session);
  end if;
  if p_data is not null then
    -- Key by key, as the hosted service merges: a null value removes its key.
    update auth.users
       set raw_user_meta_data = (raw_user_meta_data || p_data)
                                - array(select key from jsonb_each(p_data) where value = 'null'::jsonb),
           updated_at = now()
     where id = p_user;
  end if;
  select * into u from auth.users where id = p_user;
  return jsonb_build_object('user', _backend.user_json(u));
end $$;

revoke all on all functions in schema _backend from public;
grant execute on function _backend.sign_up(text, text, jsonb, boolean), _backend.sign_in(text, text),
  _backend.refresh(text, integer), _backend.get_user(uuid, uuid), _backend.sign_out(uuid, uuid, text)
  to authenticator;
grant execute on function _backend.update_user(uuid, uuid, text, text, text, jsonb) to authenticator;

-- Password recovery: at most one code per account, kept as a digest only. A new request replaces
-- it; each wrong try counts and the code dies at the limit, so that six digits cannot be found by
-- trying them all.
create table if not exists auth.recovery_codes (
  user_id uuid primary key references auth.users (id) on delete cascade,
  code_hash bytea not null,
  wrong_tries integer not null default 0,
  created_at timestamptz not null default now()
);
revoke all on auth.recovery_codes from public, anon, authenticated;

-- Wrong codes per account over a day, whichever codes they were for: asking for a new code gives
-- five new tries, but never more than ten a day, so a code cannot be found over many requests.
create table if not exists auth.recovery_wrong_codes (
  user_id uuid primary key references auth.users (id) on delete cascade,
  wrong integer not null default 0,
  since timestamptz not null default now()
);
revoke all on auth.recovery_wrong_codes from public, anon, authenticated;

create or replace function _backend.recovery_code_hash(p_user uuid, p_code text) returns bytea
language sql immutable set search_path = '' as $$
  select extensions.digest('vellmoor recovery code ' || p_user::text || ' ' || p_code, 'sha256');
$$;

-- A new code for the account of p_email: the address to mail it to, as the account keeps it, or
-- null when no account has that address.
create or replace function _backend.start_recovery(p_email text, p_code text) returns text
language plpgsql security definer set search_path = '' as $$
declare
  u auth.users;
begin
  -- Not flushed before the answer: a known address would otherwise be answered later than an
  -- unknown one, which writes nothing. A code lost in a crash is asked for again.
  perform set_config('synchronous_commit', 'off', true);
  select * into u from auth.users where lower(email) = lower(p_email) and deleted_at is null;
  if not found then
    return null;
  end if;
  insert into auth.recovery_codes (user_id, code_hash) values (u.id, _backend.recovery_code_hash(u.id, p_code))
  on conflict (user_id) do update set code_hash = excluded.code_hash, wrong_tries = 0, created_at = now();
  return u.email;
end $$;

-- The code's account signed in with a new session (its other sessions stay), or otp_expired for
-- a code that is wrong, used, replaced, too old or out of tries: the answers do not tell which.
create or replace function _backend.verify_recovery(p_email text, p_code text, p_lifetime_seconds integer,
                                                    p_max_wrong integer) returns jsonb
language plpgsql security definer set search_path = '' as $$
declare
  u auth.users;
  c auth.recovery_codes;
  daily_wrong constant integer := 10;
begin
  -- As for a new code: a wrong code for a known address writes, for an unknown one it does not.
  perform set_config('synchronous_commit', 'off', true);
  select * into u from auth.users where lower(email) = lower(p_email) and deleted_at is null;
  if not found then
    return jsonb_build_object('error', 'otp_expired');
  end if;
  -- Locked, so that guesses sent at once are counted one after another.
  select * into c from auth.recovery_codes where user_id = u.id for update;
  if not found then
    return jsonb_build_object('error', 'otp_expired');
  end if;
  if c.created_at + make_interval(secs => p_lifetime_seconds) <= now() or c.wrong_tries >= p_max_wrong then
    delete from auth.recovery_codes where user_id = u.id;
    return jsonb_build_object('error', 'otp_expired');
  end if;
  if exists (select 1 from auth.recovery_wrong_codes
              where user_id = u.id and since > now() - interval '1 day' and wrong >= daily_wrong) then
    return jsonb_build_object('error', 'otp_expired');
  end if;
  if c.code_hash <> _backend.recovery_code_hash(u.id, p_code) then
    insert into auth.recovery_wrong_codes as w (user_id, wrong) values (u.id, 1)
    on conflict (user_id) do update
      set wrong = case when w.since > now() - interval '1 day' then w.wrong + 1 else 1 end,
          since = case when w.since > now() - interval '1 day' then w.since else now() end;
    if c.wrong_tries + 1 >= p_max_wrong then
      delete from auth.recovery_codes where user_id = u.id;
    else
      update auth.recovery_codes set wrong_tries = wrong_tries + 1 where user_id = u.id;
    end if;
    return jsonb_build_object('error', 'otp_expired');
  end if;
  delete from auth.recovery_codes where user_id = u.id;
  delete from auth.recovery_wrong_codes where user_id = u.id;
  if u.banned_until is not null and u.banned_until > now() then
    return jsonb_build_object('error', 'user_banned');
  end if;
  -- The code came through the mailbox: the address is the member's, as the hosted service concludes.
  update auth.users set email_confirmed_at = coalesce(email_confirmed_at, now()) where id = u.id;
  return _backend.start_session(u.id);
end $$;

revoke all on function _backend.recovery_code_hash(uuid, text), _backend.start_recovery(text, text),
  _backend.verify_recovery(text, text, integer, integer) from public;
grant execute on function _backend.start_recovery(text, text), _backend.verify_recovery(text, text, integer, integer)
  to authenticator;
