/*
 * Turns configuration text and a letter into the exact bytes SMTP needs, with no state kept
 * between calls. parseSmtpUrl() and parseMailbox() read the server and the sender; formatMessage()
 * builds headers and body from a Letter, and dataPayload() then wraps that result for the DATA
 * command. Header fields and addresses are inserted as they are, so carriableAddress() has to pass
 * an address before it is used. Bad URLs throw, while a bad mailbox gives nullopt.
 */
#include "mail/smtp_message.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdexcept>

namespace vb::mail {

namespace {

// Takes an unsigned char because a plain char may be negative, which would make the bytes of UTF-8
// text count as control characters.
bool isControl(unsigned char c)
{
    return c < 0x20 || c == 0x7f;
}

std::string lowered(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Returns -1 for a character that is no hex digit, which urlDecoded() takes as a broken escape.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The URL's user or password, %XX decoded; throws for a broken escape.
std::string urlDecoded(std::string_view text, const char *what)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must lie within the text, so "%4" at its end is broken. "%40" gives 4 and 0,
        // hence 4 * 16 + 0 = 64, the character '@'.
        const int high = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
        if (high < 0 || low < 0)
            throw std::invalid_argument(std::string("the SMTP URL's ") + what + " holds a broken %-escape");
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// A display name as a header carries it: as it is when it is plain words, quoted when it holds
// specials, an RFC 2047 encoded word when it is not ASCII.
std::string headerName(std::string_view name)
{
    const bool ascii = std::all_of(name.begin(), name.end(), [](unsigned char c) { return c < 0x80; });
    // "Zoë" becomes =?UTF-8?B?Wm/Dqw==?=, the base64 of its four UTF-8 bytes.
    if (!ascii)
        return "=?UTF-8?B?" + base64(name) + "?=";
    // Letters, digits, spaces and the listed marks may stand unquoted. A comma or a dot may not:
    // "Smith, Ann" has to be quoted, or the comma would separate two addresses.
    const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == ' ' ||
               std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
    });
    if (plain)
        return std::string(name);
    std::string quoted = "\"";
    for (const char c : name) {
        // Inside quotes these two characters need a backslash, or a quote in the name would end
        // the quoted string early.
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

std::string trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

} // namespace

std::string base64(std::string_view bytes)
{
    // Each group of three bytes, the last one padded, becomes four characters: 4 bytes give 4 *
    // ((4 + 2) / 3) = 8. EVP_EncodeBlock() also writes a NUL after them, which falls on the
    // string's own terminator.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                                        reinterpret_cast<const unsigned char *>(bytes.data()),
                                        static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

std::string SmtpServer::maskedUrl() const
{
    std::string url = implicitTls ? "smtps://" : "smtp://";
    if (!user.empty())
        url += user + ":***@";
    // A colon in the host means an IPv6 address, which needs its brackets back so that the port
    // can be told apart: "::1" with port 587 is shown as [::1]:587.
    url += host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return url + ":" + std::to_string(port);
}

SmtpServer parseSmtpUrl(std::string_view url)
{
    SmtpServer server;
    // Without "://" the find gives npos and the whole text becomes the scheme; the next check
    // refuses that, so the substr() further down stays in range.
    const std::string scheme = lowered(url.substr(0, url.find("://")));
    if (url.find("://") == std::string_view::npos || (scheme != "smtp" && scheme != "smtps"))
        throw std::invalid_argument("the SMTP URL needs to start with smtp:// or smtps://");
    server.implicitTls = scheme == "smtps";
    std::string_view rest = url.substr(scheme.size() + 3);
    if (!rest.empty() && rest.back() == '/')
        rest.remove_suffix(1);
    // Runs before the credentials are split off, so these characters have to be percent-encoded in
    // a password as well, '/' as %2F for instance.
    if (rest.find_first_of("/?#") != std::string_view::npos)
        throw std::invalid_argument("the SMTP URL names a server only: no path, query or fragment");
    if (std::any_of(rest.begin(), rest.end(), [](unsigned char c) { return isControl(c) || c == ' '; }))
        throw std::invalid_argument("the SMTP URL holds spaces or control characters");
    // The last '@' ends the credentials: a password may hold one unescaped.
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
        const std::string_view credentials = rest.substr(0, at);
        // The first colon ends the user, so a password may hold more of them, but a colon in the
        // user has to be written %3A. Splitting comes before decoding, so that an encoded
        // separator is not taken for a real one.
        const auto colon = credentials.find(':');
        server.user = urlDecoded(credentials.substr(0, colon), "user");
        if (colon != std::string_view::npos)
            server.password = urlDecoded(credentials.substr(colon + 1), "password");
        if (server.user.empty())
            throw std::invalid_argument("the SMTP URL has credentials without a user");
        rest = rest.substr(at + 1);
    }
    std::string_view port;
    if (rest.starts_with('[')) {
        const auto close = rest.find(']');
        if (close == std::string_view::npos)
            throw std::invalid_argument("the SMTP URL's IPv6 address lacks its ']'");
        server.host = std::string(rest.substr(1, close - 1));
        rest = rest.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':'))
            throw std::invalid_argument("the SMTP URL has something after its host that is not a port");
        port = rest.empty() ? rest : rest.substr(1);
    } else {
        // An IPv6 address without brackets does not get through: "::1" leaves an empty host, and
        // "fe80::1" leaves ":1" as a port that is no number.
        const auto colon = rest.find(':');
        server.host = std::string(rest.substr(0, colon));
        port = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    if (server.host.empty())
        throw std::invalid_argument("the SMTP URL names no host");
    // The default also stands when the URL ends in a bare colon, as the port text is then empty.
    server.port = server.implicitTls ? 465 : 587;
    if (!port.empty()) {
        // At most five digits keeps std::stoi() from overflowing: the largest value it can meet is
        // 99999, which the range check then refuses.
        if (port.size() > 5 ||
            !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }))
            throw std::invalid_argument("the SMTP URL's port is not a number");
        const int number = std::stoi(std::string(port));
        if (number < 1 || number > 65535)
            throw std::invalid_argument("the SMTP URL's port is not from 1 to 65535");
        server.port = static_cast<std::uint16_t>(number);
    }
    return server;
}

bool carriableAddress(std::string_view address)
{
    const auto at = address.rfind('@');
    // Something has to stand on both sides of the last '@': "a@b" passes, "@b" and "a@" do not.
    // The upper limit is 254 bytes. Line breaks are refused as control characters, so an address
    // cannot begin a new header or command.
    return address.size() <= 254 && at != std::string_view::npos && at > 0 && at + 1 < address.size() &&
           std::none_of(address.begin(), address.end(),
                        [](unsigned char c) { return isControl(c) || c == ' ' || c == '<' || c == '>'; });
}

std::optional<Mailbox> parseMailbox(std::string_view text)
{
    // A tab is let through because trimmed() removes it around the parts; one inside the address
    // is still refused by carriableAddress().
    if (std::any_of(text.begin(), text.end(), [](unsigned char c) { return isControl(c) && c != '\t'; }))
        return std::nullopt;
    Mailbox mailbox;
    // The last '<' opens the address, so a quoted name may hold one itself. After the closing '>'
    // only spaces and tabs may follow.
    const auto open = text.rfind('<');
    if (open == std::string_view::npos) {
        mailbox.address = trimmed(text);
    } else {
        const auto close = text.find('>', open);
        if (close == std::string_view::npos || !trimmed(text.substr(close + 1)).empty())
            return std::nullopt;
        mailbox.address = trimmed(text.substr(open + 1, close - open - 1));
        mailbox.displayName = trimmed(text.substr(0, open));
        // The quotes belong to the notation, not to the name; headerName() adds them again where
        // they are needed. The length check keeps a lone quote from counting as both the opening
        // and the closing one.
        if (mailbox.displayName.size() >= 2 && mailbox.displayName.front() == '"' &&
            mailbox.displayName.back() == '"')
            mailbox.displayName = mailbox.displayName.substr(1, mailbox.displayName.size() - 2);
    }
    if (!carriableAddress(mailbox.address))
        return std::nullopt;
    return mailbox;
}

std::string formatMessage(const Letter &letter, std::time_t now, std::string_view messageId)
{
    std::tm utc{};
    // The time is converted to UTC because the format below states the offset as a fixed +0000.
    gmtime_r(&now, &utc);
    std::array<char, 64> date{};
    std::strftime(date.data(), date.size(), "%a, %d %b %Y %H:%M:%S +0000", &utc);
    // Decides the Content-Transfer-Encoding: a single byte from 0x80 up makes the body 8bit.
    const bool ascii =
        std::all_of(letter.body.begin(), letter.body.end(), [](unsigned char c) { return c < 0x80; });
    std::string from = letter.from.address;
    if (!letter.from.displayName.empty())
        from = headerName(letter.from.displayName) + " <" + letter.from.address + ">";
    std::string message = "Date: " + std::string(date.data()) + "\r\n" + "From: " + from + "\r\n" +
                          "To: " + letter.to + "\r\n" + "Subject: " + letter.subject + "\r\n" +
                          "Message-ID: <" + std::string(messageId) + ">\r\n" + "MIME-Version: 1.0\r\n" +
                          "Content-Type: text/plain; charset=UTF-8\r\n" +
                          "Content-Transfer-Encoding: " + (ascii ? "7bit" : "8bit") + "\r\n\r\n";
    // Each "\n" becomes CRLF and each "\r" is dropped, so a body that already has CRLF line ends
    // does not get them doubled.
    for (const char c : letter.body) {
        if (c == '\n')
            message += "\r\n";
        else if (c != '\r')
            message += c;
    }
    return message;
}

// Doubles a leading dot because a line holding only "." ends the message; the receiver takes the
// extra one off again. ".a\nb" becomes "..a\r\nb\r\n.\r\n".
std::string dataPayload(std::string_view message)
{
    std::string out;
    out.reserve(message.size() + message.size() / 32 + 8);
    bool lineStart = true;
    for (std::size_t i = 0; i < message.size(); ++i) {
        const char c = message[i];
        if (c == '\r' || c == '\n') {
            // Skips the LF of a CRLF pair, which would otherwise count as a second line end and
            // add an empty line.
            if (c == '\r' && i + 1 < message.size() && message[i + 1] == '\n')
                ++i;
            out += "\r\n";
            lineStart = true;
            continue;
        }
        if (lineStart && c == '.')
            out += '.';
        out += c;
        lineStart = false;
    }
    // The closing dot must stand on a line of its own, so an unfinished last line is ended first.
    // A finished one gets no extra line end, and an empty message yields just the dot line.
    if (!lineStart)
        out += "\r\n";
    return out + ".\r\n";
}

// Joins 32 hex digits from 16 random bytes with the sender's address from its last '@' on. The
// address must contain an '@': without one, substr() throws std::out_of_range.
std::string newMessageId(const Mailbox &from)
{
    std::array<unsigned char, 16> random{};
    if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1)
        throw std::runtime_error("no random bytes for a Message-ID");
    static constexpr char digits[] = "0123456789abcdef";
    std::string id;
    for (const unsigned char byte : random) {
        // The high four bits come first, so the byte 0xa7 is written as "a7" and a small one keeps
        // its leading zero.
        id += digits[byte >> 4];
        id += digits[byte & 15];
    }
    return id + from.address.substr(from.address.rfind('@'));
}

} // namespace vb::mail
