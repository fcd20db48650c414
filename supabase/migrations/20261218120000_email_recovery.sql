-- Whether a member who forgot their password can be sent a code by e-mail. Read before sign-in
-- (the sign-in screen offers "Forgot password?" only when it is on). vellmoor-backend sets it at
-- every start from its SMTP options; a hosted project whose auth service sends mail through its
-- own SMTP server turns it on with one UPDATE (README).
alter table public.parish_settings
  add column email_recovery boolean not null default false;
