// The connection code: everything a device needs to reach this server, as one line an
// administrator can paste into a mail or a chat.
#pragma once

#include <string>

namespace vb {

struct ConnectionDetails {
    std::string url;     // the API URL
    std::string anonKey; // the anon key
    std::string pin;     // "sha256/<base64>" of a self-signed certificate's key; empty without one
};

// "vellmoor1-" PAYLOAD "-" CHECK: PAYLOAD is the base64url (no padding) of the UTF-8 JSON
// {"url":...,"anon":...,"pin":...} ("pin" left out when empty); CHECK is the first 6 characters
// of the base64url of the SHA-256 of everything before its dash, which catches a code cut short.
// Only [A-Za-z0-9_-] follow the prefix.
std::string connectionCode(const ConnectionDetails &details);

} // namespace vb
