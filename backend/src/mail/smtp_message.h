// The text parts of sending mail over SMTP, with no network in them: the server's URL, the
// sender's mailbox, the message as RFC 5322 lays it out, and the DATA payload that carries it.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace vb::mail {

// smtp://[user:password@]host[:port] (STARTTLS when offered, 587 by default) or
// smtps://[user:password@]host[:port] (TLS from the start, 465 by default).
struct SmtpServer {
    bool implicitTls = false;
    std::string host; // a name or an IP address, without brackets
    std::uint16_t port = 0;
    std::string user; // percent-decoded; empty: no AUTH
    std::string password;

    // The URL with the password replaced by "***": what the log may show.
    std::string maskedUrl() const;
};

// Throws std::invalid_argument with a message that never quotes the password.
SmtpServer parseSmtpUrl(std::string_view url);

struct Mailbox {
    std::string displayName; // may be empty
    std::string address;     // local@domain
};

// "Name <local@domain>" or "local@domain"; nullopt for anything else, control characters (CR and
// LF above all: they would end a header or an SMTP command early) included.
std::optional<Mailbox> parseMailbox(std::string_view text);

// Whether `address` may go into a header and an SMTP command: local@domain without control
// characters, spaces or angle brackets.
bool carriableAddress(std::string_view address);

struct Letter {
    Mailbox from;
    std::string to;
    std::string subject; // ASCII
    std::string body;    // UTF-8, lines ending in "\n"
};

// The whole message, headers and body, with CRLF line ends. `messageId` goes between the angle
// brackets of the Message-ID header.
std::string formatMessage(const Letter &letter, std::time_t now, std::string_view messageId);

// The DATA payload for `message`: bare LF and CR turned into CRLF, a line starting with "." sent
// with one more (RFC 5321 4.5.2), and the final CRLF "." CRLF.
std::string dataPayload(std::string_view message);

// RFC 4648 base64 of `bytes`, padded.
std::string base64(std::string_view bytes);

// A new Message-ID: random, at the domain of `from`.
std::string newMessageId(const Mailbox &from);

} // namespace vb::mail
