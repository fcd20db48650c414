#pragma once
// The one backend client every screen uses, and the window's message bar as screens call it.

#include <QString>

namespace Supabase {
class Client;
}

// The client made at start-up. Calling it before start-up has made one is a programming error.
Supabase::Client &client();
void setClient(Supabase::Client *client);

// The floating bar for errors and confirmations; queued on the window, so it outlives the screen.
void showErrorSnackBar(const QString &message);
// The toolkit's plain bar, which a few screens use instead; `largeBold` for a confirmation that must
// not be missed (large bold text, centred).
void showPlainSnackBar(const QString &message, bool largeBold = false);
// The plain bar for `displayMs` instead of the standard time.
void showPlainSnackBarFor(const QString &message, int displayMs);

// The fixed text of "some other error".
inline const QString kUnexpectedError = QStringLiteral("Unexpected error occurred!");
