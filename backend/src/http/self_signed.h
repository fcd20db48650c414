// The server's own certificate for `serve --tls`: made on first use, kept in the data folder and
// made again with the same key when it lacks a name the server is reached by, so that a client
// that pinned the key goes on trusting the server.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vb::http {

struct MachineNames {
    std::string hostName;               // empty when it is no valid DNS name
    std::vector<std::string> addresses; // not loopback nor link-local, IPv4 first
};

// This machine's host name and the addresses of its network interfaces.
MachineNames machineNames();

// A DNS name (a leading "*." allowed) or an IP address, as a certificate may name a server.
bool validTlsName(std::string_view name);

struct SelfSigned {
    std::filesystem::path certFile;
    std::filesystem::path keyFile;
    std::string pin; // "sha256/" and the base64 of the SHA-256 of the public key (DER SubjectPublicKeyInfo)
};

// The certificate in `dir` (cert.pem, key.pem), made or made again so that it names every one of
// `names` (validTlsName): an EC P-256 key, valid for 20 years. `dir` is made 0700, the key 0600.
// Throws std::runtime_error when a key is there but cannot be read: a new one would change the pin.
SelfSigned ensureSelfSigned(const std::filesystem::path &dir, const std::vector<std::string> &names);

// The DNS names and addresses a PEM certificate names (subjectAltName), in its order.
std::vector<std::string> certificateNames(const std::filesystem::path &certFile);

} // namespace vb::http
