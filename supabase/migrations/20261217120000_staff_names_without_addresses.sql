-- Where a staff member's name is recorded for others to read (announcements, the inventory, its
-- history, allocations), one without a full name is "Parish staff": an e-mail address is for the
-- member and the administrators to see, not for everyone who reads an announcement.

create or replace function app_private.display_name(p_user uuid) returns text
language sql stable security definer set search_path = '' as $$
  select coalesce((select nullif(btrim(full_name), '') from public.profiles where id = p_user), 'Parish staff')
$$;

-- Rows written before: a name that is its author's address came from the old fallback. Where a
-- row names its author by id, the name is compared with that author's address. The inventory's
-- name can be an allocation's author rather than its last editor, and a history entry names no one
-- by id: there the name is compared with every account's address. A name that is no account's
-- address is left as it is, so no full name is ever replaced.
update public.posts p set fname = 'Parish staff'
  from auth.users u
 where u.id = p.user_id and p.fname = u.email;

update public.allocations a set allocated_byname = 'Parish staff'
  from auth.users u
 where u.id = a.allocated_by and a.allocated_byname = u.email;

update public.inventory i set ename = 'Parish staff'
 where exists (select 1 from auth.users u where u.email = i.ename);

update public.inventory_history h set ename = 'Parish staff'
 where exists (select 1 from auth.users u where u.email = h.ename);
