#pragma once
// The connection code the parish office hands out (`vellmoor-backend info` prints it):
// "vellmoor1-" PAYLOAD "-" CHECK. PAYLOAD is the base64url (no padding) of the JSON
// {"url":..., "anon":..., "pin":...} ("pin" only for a server's own certificate); CHECK is the
// first 6 characters of the base64url of the SHA-256 of everything before its dash.

#include "server_settings.h"

#include <optional>

// The server a code names; nullopt for text that is not a whole, well-formed code. Line breaks and
// spaces a mail program put inside are ignored.
std::optional<ServerAddress> decodeConnectionCode(const QString &text);

// Whether a typed address can be a server's API address: http or https, with a host.
bool isServerUrl(const QUrl &url);
