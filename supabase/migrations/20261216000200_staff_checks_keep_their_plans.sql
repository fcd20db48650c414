-- The staff and administrator checks in PL/pgSQL rather than SQL: PostgreSQL plans a SQL
-- function that cannot be inlined (as one with SET cannot) afresh on every statement that calls
-- it, while PL/pgSQL keeps its plan for the session. The realtime service evaluates these
-- policies once per subscriber for every change, so the difference is most of that check's cost.
-- Same answers, same owner and privileges: `create or replace` keeps the grants.

create or replace function app_private.is_staff() returns boolean
language plpgsql stable security definer set search_path = '' as $$
begin
  return exists (select 1 from public.profiles where id = auth.uid() and permission = 'granted');
end $$;

create or replace function app_private.is_admin() returns boolean
language plpgsql stable security definer set search_path = '' as $$
begin
  return exists (select 1 from public.profiles where id = auth.uid() and admin = 'admin');
end $$;
