-- The church's funds row (the migrations create it as well, for hosted projects, where
-- `supabase db push` runs no seed).
insert into public.funds (id, total_funds) values (1, 0) on conflict (id) do nothing;
