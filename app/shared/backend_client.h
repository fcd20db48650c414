#pragma once
// The one backend client every screen uses: made by the app at start-up, reached by the screens
// through client().

namespace Supabase {
class Client;
}

// The client made at start-up. Calling it before start-up has made one is a programming error.
Supabase::Client &client();
void setClient(Supabase::Client *client);
// Whether start-up has made the client.
bool hasClient();
