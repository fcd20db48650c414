-- The parish's tables, who may read and write them, and the pictures' buckets.
-- Money and stock change only through the functions of the next migration.

-- Helpers for policies and functions; outside `public`, so the API never exposes them.
create schema if not exists app_private;
revoke all on schema app_private from public;
grant usage on schema app_private to authenticated, service_role;

-- Profiles -------------------------------------------------------------------------------

create table public.profiles (
  id uuid primary key references auth.users (id) on delete cascade,
  full_name text,
  address text,
  gender text check (gender in ('Male', 'Female')),
  avatar_url text,
  updated_at timestamp,
  permission text,
  admin text,
  stipends bigint
);

create function app_private.is_staff() returns boolean
language sql stable security definer set search_path = '' as $$
  select exists (select 1 from public.profiles where id = auth.uid() and permission = 'granted')
$$;

create function app_private.is_admin() returns boolean
language sql stable security definer set search_path = '' as $$
  select exists (select 1 from public.profiles where id = auth.uid() and admin = 'admin')
$$;

-- How a member is named where a name is recorded: the full name, else the e-mail address.
create function app_private.display_name(p_user uuid) returns text
language sql stable security definer set search_path = '' as $$
  select coalesce(nullif(btrim(p.full_name), ''), u.email, 'Unknown member')
    from auth.users u left join public.profiles p on p.id = u.id
   where u.id = p_user
$$;

-- Every account gets its (empty) profile at once, so its screens can load one.
create function app_private.create_profile() returns trigger
language plpgsql security definer set search_path = '' as $$
begin
  insert into public.profiles (id) values (new.id) on conflict (id) do nothing;
  return new;
end $$;

create trigger on_auth_user_created after insert on auth.users
  for each row execute function app_private.create_profile();

-- Members keep their own name, address, gender and picture; the marks of staff and
-- administrators and the stipends change only through the backend's functions, which
-- run as their owner rather than as the caller.
create function app_private.guard_profile() returns trigger
language plpgsql set search_path = '' as $$
begin
  if current_user in ('anon', 'authenticated') and (
       (tg_op = 'INSERT' and (new.permission is not null or new.admin is not null or new.stipends is not null))
    or (tg_op = 'UPDATE' and (new.id is distinct from old.id or new.permission is distinct from old.permission
                              or new.admin is distinct from old.admin or new.stipends is distinct from old.stipends)))
  then
    raise exception using errcode = '42501', message = 'You may not change this part of a profile.',
                          hint = 'not_allowed';
  end if;
  return new;
end $$;

create trigger guard_profile before insert or update on public.profiles
  for each row execute function app_private.guard_profile();

alter table public.profiles enable row level security;
create policy "members read their own profile, administrators all" on public.profiles
  for select to authenticated using (id = (select auth.uid()) or (select app_private.is_admin()));
create policy "members create their own profile" on public.profiles
  for insert to authenticated with check (id = (select auth.uid()));
create policy "members update their own profile" on public.profiles
  for update to authenticated using (id = (select auth.uid())) with check (id = (select auth.uid()));

-- Announcements --------------------------------------------------------------------------

create table public.posts (
  id bigint generated always as identity primary key,
  caption text not null,
  image_url text,
  user_id uuid references auth.users (id) on delete set null,
  created_at timestamp not null default localtimestamp,
  fname text not null
);

-- The author's name comes from the author's own profile, never from the request.
create function app_private.name_post_author() returns trigger
language plpgsql security definer set search_path = '' as $$
begin
  new.fname := app_private.display_name(new.user_id);
  return new;
end $$;

create trigger name_post_author before insert on public.posts
  for each row execute function app_private.name_post_author();

alter table public.posts enable row level security;
create policy "members read announcements" on public.posts for select to authenticated using (true);
create policy "staff announce in their own name" on public.posts
  for insert to authenticated with check ((select app_private.is_staff()) and user_id = (select auth.uid()));

-- Inventory ------------------------------------------------------------------------------

create table public.inventory (
  item_id bigint generated always as identity primary key,
  item_name text not null,
  quantity_available integer not null check (quantity_available >= 0),
  item_image text not null,
  last_editor_id uuid references auth.users (id) on delete set null,
  ename text not null,
  edited_at timestamp not null
);

create table public.inventory_history (
  id bigint generated always as identity primary key,
  item_id bigint references public.inventory (item_id) on delete set null,
  item_name text,
  quantity_available_before integer,
  quantity_available_after integer,
  ename text,
  date timestamp not null
);
create index inventory_history_date_idx on public.inventory_history (date desc);

alter table public.inventory enable row level security;
alter table public.inventory_history enable row level security;
create policy "staff read the inventory" on public.inventory
  for select to authenticated using ((select app_private.is_staff()));
create policy "staff read the inventory history" on public.inventory_history
  for select to authenticated using ((select app_private.is_staff()));

-- Funds and allocations ------------------------------------------------------------------

create table public.funds (
  id integer primary key check (id = 1),
  total_funds bigint not null
);
insert into public.funds (id, total_funds) values (1, 0) on conflict (id) do nothing;

-- Every change of the church's funds, in the same transaction as the change itself:
-- the amounts always add up to the total.
create table public.church_funds_ledger (
  id bigint generated always as identity primary key,
  at timestamptz not null default now(),
  actor uuid references auth.users (id) on delete set null,
  kind text not null check (kind in ('set', 'addition', 'stipend', 'allocation')),
  amount bigint not null,
  balance_after bigint not null,
  reference text
);

create table public.allocations (
  id bigint generated always as identity primary key,
  event_name text not null,
  funds_allocated numeric(12, 2) not null,
  date timestamp,
  allocated_by uuid references auth.users (id) on delete set null,
  allocated_byname text not null,
  items text[] not null,
  quantities integer[] not null,
  check (cardinality(items) = cardinality(quantities))
);

alter table public.funds enable row level security;
alter table public.church_funds_ledger enable row level security;
alter table public.allocations enable row level security;
create policy "staff and administrators read the funds" on public.funds
  for select to authenticated using ((select app_private.is_staff()) or (select app_private.is_admin()));
create policy "staff read the ledger" on public.church_funds_ledger
  for select to authenticated using ((select app_private.is_staff()) or (select app_private.is_admin()));
create policy "staff read the allocations" on public.allocations
  for select to authenticated using ((select app_private.is_staff()));

-- Privileges: row-level security decides within these; anon gets nothing at all.
revoke all on public.profiles, public.posts, public.inventory, public.inventory_history, public.funds,
  public.church_funds_ledger, public.allocations from anon, authenticated;
grant select on public.profiles, public.posts, public.inventory, public.inventory_history, public.funds,
  public.church_funds_ledger, public.allocations to authenticated;
grant insert (id, full_name, address, gender, avatar_url, updated_at),
      update (id, full_name, address, gender, avatar_url, updated_at) on public.profiles to authenticated;
-- Announcements are written by an upsert, which needs the update privilege to be planned;
-- with no update policy no row can change.
grant insert (caption, image_url, user_id, created_at, fname),
      update (caption, image_url, user_id, created_at, fname) on public.posts to authenticated;

revoke all on function app_private.is_staff(), app_private.is_admin(), app_private.display_name(uuid),
  app_private.create_profile(), app_private.guard_profile(), app_private.name_post_author() from public;
grant execute on function app_private.is_staff(), app_private.is_admin() to authenticated, service_role;

-- Live lists -----------------------------------------------------------------------------

alter table public.profiles replica identity full;
alter table public.posts replica identity full;
alter table public.inventory replica identity full;
alter table public.inventory_history replica identity full;
alter table public.funds replica identity full;
alter table public.allocations replica identity full;
alter publication supabase_realtime add table public.profiles, public.posts, public.inventory,
  public.inventory_history, public.funds, public.allocations;

-- Pictures -------------------------------------------------------------------------------

insert into storage.buckets (id, name, public, file_size_limit, allowed_mime_types)
values ('avatars', 'avatars', false, 10485760,
        array['image/jpeg', 'image/png', 'image/bmp', 'image/webp', 'image/gif', 'image/tiff', 'image/apng']),
       ('posts', 'posts', false, 10485760,
        array['image/jpeg', 'image/png', 'image/bmp', 'image/webp', 'image/gif', 'image/tiff', 'image/apng']),
       ('inventory', 'inventory', false, 10485760,
        array['image/jpeg', 'image/png', 'image/bmp', 'image/webp', 'image/gif', 'image/tiff', 'image/apng'])
on conflict (id) do nothing;

-- Uploads only; nobody overwrites or deletes a picture. Reading (to sign its address)
-- is for the uploader, and for staff in the staff buckets.
create policy "members upload avatars" on storage.objects
  for insert to authenticated with check (bucket_id = 'avatars');
create policy "staff upload announcement and item pictures" on storage.objects
  for insert to authenticated
  with check (bucket_id in ('posts', 'inventory') and (select app_private.is_staff()));
create policy "uploaders and staff read pictures" on storage.objects
  for select to authenticated
  using (bucket_id in ('avatars', 'posts', 'inventory')
         and (owner = (select auth.uid()) or (bucket_id <> 'avatars' and (select app_private.is_staff()))));
