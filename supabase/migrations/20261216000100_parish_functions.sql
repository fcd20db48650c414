-- Every change of money or stock: one function each, one transaction, rows locked, the
-- caller's role checked here. Refusals carry the text the screen shows as their message
-- and a stable code as their hint, which is what the app branches on.

create function app_private.refuse(p_code text, p_message text) returns void
language plpgsql set search_path = '' as $$
begin
  raise exception using errcode = case when p_code = 'not_allowed' then '42501' else 'P0001' end,
                        message = p_message, hint = p_code;
end $$;

create function app_private.require_staff() returns void
language plpgsql stable security definer set search_path = '' as $$
begin
  if not app_private.is_staff() then
    perform app_private.refuse('not_allowed', 'Only parish staff may do this.');
  end if;
end $$;

create function app_private.require_admin() returns void
language plpgsql stable security definer set search_path = '' as $$
begin
  if not app_private.is_admin() then
    perform app_private.refuse('not_allowed', 'Only administrators may do this.');
  end if;
end $$;

create function app_private.require_valid_amount(p_amount bigint) returns void
language plpgsql immutable set search_path = '' as $$
begin
  if p_amount is null or p_amount <= 0 then
    perform app_private.refuse('invalid_amount', 'Please enter a valid amount.');
  end if;
end $$;

-- Appends to the ledger; the caller holds the lock on the funds row.
create function app_private.record_funds_change(p_kind text, p_amount bigint, p_reference text) returns bigint
language plpgsql security definer set search_path = '' as $$
declare
  total bigint;
begin
  update public.funds set total_funds = total_funds + p_amount where id = 1 returning total_funds into total;
  if not found then
    perform app_private.refuse('invalid_input', 'The church funds are not set up.');
  end if;
  insert into public.church_funds_ledger (actor, kind, amount, balance_after, reference)
  values (auth.uid(), p_kind, p_amount, total, p_reference);
  return total;
end $$;

-- Inventory ------------------------------------------------------------------------------

create function public.add_item(p_item_name text, p_quantity integer, p_item_image text, p_edited_at timestamp)
returns public.inventory
language plpgsql security definer set search_path = '' as $$
declare
  item public.inventory;
  editor text;
begin
  perform app_private.require_staff();
  if nullif(btrim(p_item_name), '') is null then
    perform app_private.refuse('invalid_input', 'Please enter the item name.');
  end if;
  if p_quantity is null or p_quantity < 0 then
    perform app_private.refuse('invalid_input', 'Please enter a valid quantity.');
  end if;
  if nullif(btrim(p_item_image), '') is null then
    perform app_private.refuse('invalid_input', 'Please upload a picture of the item.');
  end if;
  editor := app_private.display_name(auth.uid());
  insert into public.inventory (item_name, quantity_available, item_image, last_editor_id, ename, edited_at)
  values (btrim(p_item_name), p_quantity, p_item_image, auth.uid(), editor, coalesce(p_edited_at, localtimestamp))
  returning * into item;
  insert into public.inventory_history (item_id, item_name, quantity_available_before, quantity_available_after,
                                        ename, date)
  values (item.item_id, item.item_name, 0, item.quantity_available, editor, item.edited_at);
  return item;
end $$;

-- The edit screen states the quantity it showed: if the stock changed meanwhile (an
-- allocation, another editor), nothing is written, so no change is silently undone.
create function public.set_item_quantity(p_item_id bigint, p_quantity integer, p_expected_before integer,
                                         p_edited_at timestamp)
returns public.inventory
language plpgsql security definer set search_path = '' as $$
declare
  item public.inventory;
  before integer;
  editor text;
begin
  perform app_private.require_staff();
  if p_quantity is null or p_quantity < 0 then
    perform app_private.refuse('invalid_input', 'Please enter a valid quantity.');
  end if;
  select * into item from public.inventory where item_id = p_item_id for update;
  if not found then
    perform app_private.refuse('invalid_input', 'This item no longer exists.');
  end if;
  if p_expected_before is null or item.quantity_available <> p_expected_before then
    perform app_private.refuse('quantity_changed',
      'The quantity of ' || item.item_name || ' has changed to ' || item.quantity_available
      || ' meanwhile. Please check it and try again.');
  end if;
  before := item.quantity_available;
  editor := app_private.display_name(auth.uid());
  update public.inventory
     set quantity_available = p_quantity, last_editor_id = auth.uid(), ename = editor,
         edited_at = coalesce(p_edited_at, localtimestamp)
   where item_id = p_item_id
  returning * into item;
  insert into public.inventory_history (item_id, item_name, quantity_available_before, quantity_available_after,
                                        ename, date)
  values (item.item_id, item.item_name, before, item.quantity_available, editor, item.edited_at);
  return item;
end $$;

-- Funds and stipends ---------------------------------------------------------------------

create function public.add_church_funds(p_amount bigint) returns bigint
language plpgsql security definer set search_path = '' as $$
begin
  perform app_private.require_admin();
  perform app_private.require_valid_amount(p_amount);
  return app_private.record_funds_change('addition', p_amount, null);
end $$;

-- A stipend is paid out of the church's funds; the funds may go below zero.
create function public.add_stipend(p_user_id uuid, p_amount bigint) returns bigint
language plpgsql security definer set search_path = '' as $$
declare
  stipend bigint;
begin
  perform app_private.require_admin();
  perform app_private.require_valid_amount(p_amount);
  perform 1 from public.funds where id = 1 for update;
  update public.profiles set stipends = coalesce(stipends, 0) + p_amount where id = p_user_id
  returning stipends into stipend;
  if not found then
    perform app_private.refuse('invalid_input', 'This member has no profile.');
  end if;
  perform app_private.record_funds_change('stipend', -p_amount, p_user_id::text);
  return stipend;
end $$;

create function public.withdraw_stipend(p_user_id uuid, p_amount bigint) returns bigint
language plpgsql security definer set search_path = '' as $$
declare
  stipend bigint;
begin
  perform app_private.require_admin();
  perform app_private.require_valid_amount(p_amount);
  select stipends into stipend from public.profiles where id = p_user_id for update;
  if not found then
    perform app_private.refuse('invalid_input', 'This member has no profile.');
  end if;
  if stipend is null or stipend < p_amount then
    perform app_private.refuse('insufficient_stipends', 'Insufficient stipends.');
  end if;
  update public.profiles set stipends = stipends - p_amount where id = p_user_id returning stipends into stipend;
  return stipend;
end $$;

-- Allocation -----------------------------------------------------------------------------

-- All or nothing: funds lowered, one history entry and one stock change per item, and
-- the allocation row. Items are named by id; the funds row and then the items are
-- locked in id order, so two allocations can never deadlock or oversell.
create function public.allocate(p_event_name text, p_amount bigint, p_date timestamp, p_item_ids bigint[],
                                p_quantities integer[], p_now timestamp)
returns public.allocations
language plpgsql security definer set search_path = '' as $$
declare
  allocator text;
  available bigint;
  item public.inventory;
  names text[] := '{}';
  allocation public.allocations;
begin
  perform app_private.require_staff();
  if nullif(btrim(p_event_name), '') is null then
    perform app_private.refuse('invalid_input', 'Please enter the event name.');
  end if;
  perform app_private.require_valid_amount(p_amount);
  if p_date is null then
    perform app_private.refuse('invalid_input', 'Please choose the date of the event.');
  end if;
  if coalesce(cardinality(p_item_ids), 0) = 0 then
    perform app_private.refuse('invalid_input', 'Please choose at least one item.');
  end if;
  if cardinality(p_item_ids) <> coalesce(cardinality(p_quantities), 0)
     or exists (select 1 from unnest(p_quantities) q where q is null or q <= 0) then
    perform app_private.refuse('invalid_input', 'Quantity is required for all selected items');
  end if;
  if (select count(distinct id) from unnest(p_item_ids) id) <> cardinality(p_item_ids)
     or array_position(p_item_ids, null) is not null then
    perform app_private.refuse('invalid_input', 'Each item can be chosen only once.');
  end if;

  select total_funds into available from public.funds where id = 1 for update;
  if not found then
    perform app_private.refuse('invalid_input', 'The church funds are not set up.');
  end if;
  if available < p_amount then
    perform app_private.refuse('insufficient_funds', 'Insufficient funds. Available: ' || available);
  end if;
  perform 1 from public.inventory where item_id = any(p_item_ids) order by item_id for update;
  for i in 1 .. cardinality(p_item_ids) loop
    select * into item from public.inventory where item_id = p_item_ids[i];
    if not found then
      perform app_private.refuse('invalid_input', 'One of the chosen items no longer exists.');
    end if;
    if item.quantity_available < p_quantities[i] then
      perform app_private.refuse('insufficient_stock', 'Insufficient quantity available for ' || item.item_name);
    end if;
    names := names || item.item_name;
  end loop;

  allocator := app_private.display_name(auth.uid());
  insert into public.allocations (event_name, funds_allocated, date, allocated_by, allocated_byname, items,
                                  quantities)
  values (p_event_name, p_amount, p_date, auth.uid(), allocator, names, p_quantities)
  returning * into allocation;
  perform app_private.record_funds_change('allocation', -p_amount, 'allocation ' || allocation.id);
  for i in 1 .. cardinality(p_item_ids) loop
    update public.inventory
       set quantity_available = quantity_available - p_quantities[i], ename = allocator
     where item_id = p_item_ids[i]
    returning * into item;
    insert into public.inventory_history (item_id, item_name, quantity_available_before,
                                          quantity_available_after, ename, date)
    values (item.item_id, item.item_name, item.quantity_available + p_quantities[i], item.quantity_available,
            allocator, coalesce(p_now, localtimestamp));
  end loop;
  return allocation;
end $$;

-- Only signed-in members reach these, and each checks the caller's role itself.
revoke all on function app_private.refuse(text, text), app_private.require_staff(), app_private.require_admin(),
  app_private.require_valid_amount(bigint), app_private.record_funds_change(text, bigint, text) from public;
revoke all on function public.add_item(text, integer, text, timestamp),
  public.set_item_quantity(bigint, integer, integer, timestamp), public.add_church_funds(bigint),
  public.add_stipend(uuid, bigint), public.withdraw_stipend(uuid, bigint),
  public.allocate(text, bigint, timestamp, bigint[], integer[], timestamp) from public, anon;
grant execute on function public.add_item(text, integer, text, timestamp),
  public.set_item_quantity(bigint, integer, integer, timestamp), public.add_church_funds(bigint),
  public.add_stipend(uuid, bigint), public.withdraw_stipend(uuid, bigint),
  public.allocate(text, bigint, timestamp, bigint[], integer[], timestamp) to authenticated, service_role;
