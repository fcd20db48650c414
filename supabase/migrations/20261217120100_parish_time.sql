-- When something happened is the database's to say: a client's clock, or a date typed into a
-- request, could otherwise pin an announcement above every other or back-date the stock's history.
-- The rows keep local time without an offset, so the database writes the parish's local time, in
-- the zone of the parish's settings.

-- The parish's settings: one row, which everyone may read and only the server's admin commands or
-- SQL change.
create table public.parish_settings (
  id integer primary key check (id = 1),
  -- The zone of the parish's wall clock, which the parish's times are written in.
  time_zone text not null
);

-- A zone PostgreSQL knows, as it spells it ('asia/manila' is kept as 'Asia/Manila'): a misspelt
-- one would otherwise fail every write that records a time.
create function app_private.check_parish_settings() returns trigger
language plpgsql set search_path = '' as $$
declare
  known text;
begin
  select name into known from pg_catalog.pg_timezone_names where lower(name) = lower(new.time_zone);
  if known is null then
    raise exception using errcode = '22023',
      message = coalesce(new.time_zone, 'null') || ' is not a time zone PostgreSQL knows (see pg_timezone_names)',
      hint = 'A name such as Asia/Manila, Europe/Dublin or UTC.';
  end if;
  new.time_zone := known;
  return new;
end $$;

create trigger check_parish_settings before insert or update on public.parish_settings
  for each row execute function app_private.check_parish_settings();

-- At first the zone of the machine that applies this migration: vellmoor-backend names it in
-- vellmoor.machine_time_zone while it applies migrations. Elsewhere (hosted Supabase) it is UTC
-- until changed with one UPDATE (README).
insert into public.parish_settings (id, time_zone)
select 1, coalesce((select name from pg_catalog.pg_timezone_names
                     where name = current_setting('vellmoor.machine_time_zone', true)), 'UTC');

alter table public.parish_settings enable row level security;
create policy "everyone reads the parish settings" on public.parish_settings
  for select to anon, authenticated using (true);
revoke all on public.parish_settings from public, anon, authenticated, service_role;
grant select on public.parish_settings to anon, authenticated, service_role;

-- The parish's wall-clock time at the start of the transaction: every row one change writes
-- records the same moment.
create function app_private.parish_now() returns timestamp
language plpgsql stable security definer set search_path = '' as $$
begin
  return now() at time zone coalesce((select time_zone from public.parish_settings where id = 1), 'UTC');
end $$;

revoke all on function app_private.parish_now(), app_private.check_parish_settings() from public;
grant execute on function app_private.parish_now() to authenticated, service_role;

-- Announcements and profiles: what a member writes is dated by the database; the column named
-- by the trigger's argument gets the parish's time. The service role and SQL keep the time they
-- give, so that older announcements can be imported with their dates. Not security definer: the
-- caller's own role is what decides.
create function app_private.date_member_write() returns trigger
language plpgsql set search_path = '' as $$
begin
  if current_user in ('anon', 'authenticated') then
    new := jsonb_populate_record(new, jsonb_build_object(tg_argv[0], app_private.parish_now()));
  end if;
  return new;
end $$;
revoke all on function app_private.date_member_write() from public;

alter table public.posts alter column created_at set default app_private.parish_now();
create trigger date_post before insert on public.posts
  for each row execute function app_private.date_member_write('created_at');
create trigger date_profile_change before insert or update on public.profiles
  for each row execute function app_private.date_member_write('updated_at');

-- The inventory's and allocations' functions record the parish's time. Their bodies stay as the
-- earlier migration wrote them, moved out of the API's reach; the public functions of the same
-- signatures pass them the database's time. p_edited_at and p_now are still accepted, so that
-- callers that send them (the app does) keep finding these functions, and are ignored.
alter function public.add_item(text, integer, text, timestamp) set schema app_private;
alter function app_private.add_item(text, integer, text, timestamp) rename to add_item_at;
alter function public.set_item_quantity(bigint, integer, integer, timestamp) set schema app_private;
alter function app_private.set_item_quantity(bigint, integer, integer, timestamp) rename to set_item_quantity_at;
alter function public.allocate(text, bigint, timestamp, bigint[], integer[], timestamp) set schema app_private;
alter function app_private.allocate(text, bigint, timestamp, bigint[], integer[], timestamp) rename to allocate_at;
revoke all on function app_private.add_item_at(text, integer, text, timestamp),
  app_private.set_item_quantity_at(bigint, integer, integer, timestamp),
  app_private.allocate_at(text, bigint, timestamp, bigint[], integer[], timestamp)
  from public, anon, authenticated, service_role;

-- p_edited_at: ignored; the item and its history entry record the parish's time.
create function public.add_item(p_item_name text, p_quantity integer, p_item_image text, p_edited_at timestamp)
returns public.inventory
language sql security definer set search_path = '' as $$
  select * from app_private.add_item_at(p_item_name, p_quantity, p_item_image, app_private.parish_now())
$$;

-- p_edited_at: ignored; the item and its history entry record the parish's time.
create function public.set_item_quantity(p_item_id bigint, p_quantity integer, p_expected_before integer,
                                         p_edited_at timestamp)
returns public.inventory
language sql security definer set search_path = '' as $$
  select * from app_private.set_item_quantity_at(p_item_id, p_quantity, p_expected_before, app_private.parish_now())
$$;

-- p_now: ignored; the history entries record the parish's time. p_date is the event's own day,
-- chosen by the caller.
create function public.allocate(p_event_name text, p_amount bigint, p_date timestamp, p_item_ids bigint[],
                                p_quantities integer[], p_now timestamp)
returns public.allocations
language sql security definer set search_path = '' as $$
  select * from app_private.allocate_at(p_event_name, p_amount, p_date, p_item_ids, p_quantities,
                                        app_private.parish_now())
$$;

revoke all on function public.add_item(text, integer, text, timestamp),
  public.set_item_quantity(bigint, integer, integer, timestamp),
  public.allocate(text, bigint, timestamp, bigint[], integer[], timestamp) from public, anon;
grant execute on function public.add_item(text, integer, text, timestamp),
  public.set_item_quantity(bigint, integer, integer, timestamp),
  public.allocate(text, bigint, timestamp, bigint[], integer[], timestamp) to authenticated, service_role;
