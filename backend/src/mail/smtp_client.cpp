/*
 * Holds one SMTP conversation from name lookup to QUIT, on Asio's asynchronous calls driven in a
 * blocking way so that a deadline and a stop flag can interrupt them. sendOverSmtp() sets the
 * order of the steps and decides what may go over an unencrypted connection; Conversation carries
 * out each step and turns a failure into an exception that names it. Input passes from receive()
 * into m_buffer, from there line by line through read() into a Reply, and expect() compares its
 * code with the accepted ones. Once handshake() has set m_tls, the same send and receive calls go
 * through TLS.
 */
#include "mail/smtp_client.h"

#include <algorithm>
#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/write.hpp>
#include <cctype>
#include <optional>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace vb::mail {

namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// More than any server's answer needs; a peer that keeps talking is not one.
constexpr std::size_t kMaxReplyBytes = std::size_t{64} * 1024;

// A server's answer, which may span several lines. "250-mail.example" followed by "250 AUTH PLAIN
// LOGIN" gives code 250 and two lines, and extension("AUTH") then returns PLAIN and LOGIN. A
// default Reply has code 0 and no lines, so it lists no extension.
struct Reply {
    int code = 0;
    std::vector<std::string> lines; // the text of each line after its code

    std::string summary() const { return std::to_string(code) + (lines.empty() ? "" : " " + lines.back()); }

    // Whether an EHLO answer lists `keyword` (STARTTLS, AUTH, 8BITMIME), and the words after it.
    std::optional<std::vector<std::string>> extension(std::string_view keyword) const
    {
        // The first line of an EHLO answer holds the server's name and greeting, so extensions are
        // looked for from the second on.
        for (std::size_t i = 1; i < lines.size(); ++i) {
            std::vector<std::string> words;
            std::string word;
            // The added space ends the last word, which would otherwise never be pushed. Words are
            // stored in upper case, so `keyword` has to be given in upper case too.
            for (const char c : lines[i] + " ") {
                if (c != ' ') {
                    word += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                } else if (!word.empty()) {
                    words.push_back(word);
                    word.clear();
                }
            }
            if (!words.empty() && words.front() == keyword)
                return std::vector<std::string>(words.begin() + 1, words.end());
        }
        return std::nullopt;
    }
};

// The name this machine greets with: its host name when that is a plain DNS name.
std::string localName()
{
    // Zero-filled and passed one byte short, so the text ends in a NUL even if gethostname() cuts
    // a long name without adding one.
    std::array<char, 256> name{};
    if (::gethostname(name.data(), name.size() - 1) != 0)
        return "localhost";
    const std::string text(name.data());
    const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == '-';
    });
    return plain ? text : "localhost";
}

// One connection and its state, used by one thread: connect() comes first, then the greeting is
// read, then commands follow. After an exception it is good only for destruction, since a timeout
// or a stop has closed the socket.
class Conversation
{
public:
    // The time allowed covers the whole conversation and starts here, before the name lookup; it
    // does not begin anew with each step. `server` and `stop` are held by reference and must
    // outlive this object.
    Conversation(const SmtpServer &server, const std::atomic<bool> &stop, std::chrono::seconds timeout)
        : m_server(server), m_stop(stop), m_deadline(Clock::now() + timeout)
    {
        m_tlsContext.set_default_verify_paths();
        m_tlsContext.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                                 ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
        // Created only after the context is set up, because an SSL object takes over its context's
        // options at creation and later changes to the context would not reach it.
        m_stream.emplace(m_io, m_tlsContext);
        m_stream->set_verify_mode(ssl::verify_peer);
        m_stream->set_verify_callback(ssl::host_name_verification(server.host));
        // make_address() is used as a test here: an error means that the host is a name, and only
        // then is it sent as SNI.
        boost::system::error_code notAnAddress;
        asio::ip::make_address(server.host, notAnAddress);
        // SNI, for servers that hold certificates for several names; an address is not sent.
        if (notAnAddress)
            SSL_set_tlsext_host_name(m_stream->native_handle(), server.host.c_str());
    }

    bool encrypted() const { return m_tls; }
    // Whether the server sent more than was asked for: after STARTTLS's answer that would be
    // plaintext read as if it had come over TLS.
    bool hasUnreadInput() const { return !m_buffer.empty(); }

    void connect()
    {
        tcp::resolver::results_type endpoints;
        wait("looking up the server", [&](auto done) {
            m_resolver.async_resolve(
                m_server.host, std::to_string(m_server.port),
                [&endpoints, done](const boost::system::error_code &ec, tcp::resolver::results_type results) {
                    // Stored before done() is called, as done() is what lets wait() return and the
                    // next step use the endpoints.
                    endpoints = std::move(results);
                    done(ec);
                });
        });
        // Tries the endpoints in turn until one accepts, so a host with an unreachable IPv6
        // address can still be reached over IPv4. All attempts share the one deadline.
        wait("connecting", [&](auto done) {
            asio::async_connect(
                m_stream->next_layer(), endpoints,
                [done](const boost::system::error_code &ec, const tcp::endpoint &) { done(ec); });
        });
        // With implicit TLS the server's greeting already comes encrypted, so the handshake has to
        // precede the first read.
        if (m_server.implicitTls)
            handshake();
    }

    void handshake()
    {
        wait("TLS handshake", [&](auto done) { m_stream->async_handshake(ssl::stream_base::client, done); });
        // Reached only when the handshake, certificate check included, succeeded, as wait() throws
        // otherwise. From here on send() and receive() use the encrypted stream.
        m_tls = true;
    }

    Reply expect(std::string_view step, std::initializer_list<int> accepted)
    {
        Reply reply = read(step);
        // The exception quotes the step and the server's answer but not the line that was sent,
        // which for AUTH holds the credentials.
        if (std::find(accepted.begin(), accepted.end(), reply.code) == accepted.end())
            throw std::runtime_error(std::string(step) + ": the server answered " + reply.summary());
        return reply;
    }

    // `line` goes out as it is: callers build it from checked parts only.
    Reply command(std::string_view step, const std::string &line, std::initializer_list<int> accepted)
    {
        send(step, line + "\r\n");
        return expect(step, accepted);
    }

    // EHLO, or HELO for a server that knows no extensions; the EHLO answer or an empty one.
    Reply hello()
    {
        // Does not go through command(), since a refusal of EHLO is no failure yet: any code but
        // 250 leads to a try with HELO.
        send("EHLO", "EHLO " + localName() + "\r\n");
        Reply reply = read("EHLO");
        if (reply.code == 250)
            return reply;
        command("HELO", "HELO " + localName(), {250});
        return {};
    }

    // Returns when the whole text is written. The text is not copied, which is sound because the
    // caller's string lives until wait() has returned or thrown.
    void send(std::string_view step, std::string_view text)
    {
        wait(step, [&](auto done) {
            auto written = [done](const boost::system::error_code &ec, std::size_t) { done(ec); };
            if (m_tls)
                asio::async_write(*m_stream, asio::buffer(text), written);
            else
                asio::async_write(m_stream->next_layer(), asio::buffer(text), written);
        });
    }

private:
    // Runs one operation to its end, giving up (and closing the connection) at the deadline or
    // when the server stops; `start` starts it with the handler to call when it ends.
    template <class Start> void wait(std::string_view step, Start start)
    {
        bool finished = false;
        boost::system::error_code failure;
        // The handler writes into this frame by reference, so wait() must not leave while the
        // operation is pending; both ways out see to that.
        start([&finished, &failure](const boost::system::error_code &ec) {
            finished = true;
            failure = ec;
        });
        // An io_context that has run out of work counts as stopped and would return at once from
        // the next run. After the previous step it is in that state, so it is made ready again.
        m_io.restart();
        while (!finished) {
            const auto now = Clock::now();
            // Tested before each slice, so an operation begun after the deadline or after the stop
            // is cancelled without being run first.
            if (m_stop || now >= m_deadline) {
                boost::system::error_code ignored;
                m_resolver.cancel();
                m_stream->next_layer().close(ignored);
                // The cancelled operation's handler still refers to this frame: it runs before
                // the frame goes.
                m_io.restart();
                m_io.run();
                throw std::runtime_error(std::string(step) +
                                         (m_stop ? ": the server is stopping" : ": no answer in time"));
            }
            // Sleeps for at most 200 ms at a time, because nothing wakes the io_context when
            // m_stop is set; that is also about how long a stop goes unnoticed here. With 50 ms
            // left to the deadline, the slice is 50 ms.
            m_io.run_one_for(std::min<Clock::duration>(m_deadline - now, std::chrono::milliseconds(200)));
        }
        if (failure)
            throw std::runtime_error(std::string(step) + ": " + failure.message());
    }

    // Takes lines from m_buffer, receiving more whenever no full line is there, until one has no
    // '-' after its code. Bytes beyond that line stay in the buffer for the next call, where
    // hasUnreadInput() can see them.
    Reply read(std::string_view step)
    {
        Reply reply;
        for (;;) {
            const auto end = m_buffer.find('\n');
            if (end == std::string::npos) {
                if (m_buffer.size() > kMaxReplyBytes)
                    throw std::runtime_error(std::string(step) + ": the server's answer is too long");
                receive(step);
                continue;
            }
            std::string line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            const bool coded =
                line.size() >= 3 &&
                std::all_of(line.begin(), line.begin() + 3, [](unsigned char c) { return std::isdigit(c); });
            // A bare "250" is a valid last line, while "2500" or "25 ok" is refused. The check
            // also keeps std::stoi() below from throwing an exception that does not name the step.
            if (!coded || (line.size() > 3 && line[3] != ' ' && line[3] != '-'))
                throw std::runtime_error(std::string(step) + ": the server's answer is not SMTP");
            // Each line overwrites the code, so the last line's code is the one that counts.
            reply.code = std::stoi(line.substr(0, 3));
            reply.lines.push_back(line.size() > 4 ? line.substr(4) : std::string());
            if (line.size() == 3 || line[3] == ' ')
                return reply;
        }
    }

    void receive(std::string_view step)
    {
        std::array<char, 4096> chunk{};
        std::size_t received = 0;
        wait(step, [&](auto done) {
            auto arrived = [&received, done](const boost::system::error_code &ec, std::size_t count) {
                received = count;
                done(ec);
            };
            if (m_tls)
                m_stream->async_read_some(asio::buffer(chunk), arrived);
            else
                m_stream->next_layer().async_read_some(asio::buffer(chunk), arrived);
        });
        // Only the bytes that arrived are appended, not the whole chunk. A closed connection does
        // not come this far: it ends as an error in wait().
        m_buffer.append(chunk.data(), received);
    }

    const SmtpServer &m_server;
    const std::atomic<bool> &m_stop;
    const Clock::time_point m_deadline;
    // The order of these members matters: the resolver and the stream use m_io, and the stream
    // uses m_tlsContext, so both are declared after what they need and destroyed before it.
    asio::io_context m_io;
    tcp::resolver m_resolver{m_io};
    ssl::context m_tlsContext{ssl::context::tls_client};
    // Optional so that the constructor can configure the context before the stream exists; it
    // holds a value from then on.
    std::optional<ssl::stream<tcp::socket>> m_stream;
    bool m_tls = false;
    std::string m_buffer;
};

// Expects the EHLO answer that is in force now, as the mechanisms are read from it. An answer
// without AUTH gives an empty list and ends in the exception below. PLAIN is preferred, needing
// one exchange where LOGIN needs three.
void authenticate(Conversation &conversation, const SmtpServer &server, const Reply &hello)
{
    const auto mechanisms = hello.extension("AUTH").value_or(std::vector<std::string>{});
    const auto offers = [&](std::string_view name) {
        return std::find(mechanisms.begin(), mechanisms.end(), name) != mechanisms.end();
    };
    if (offers("PLAIN")) {
        // PLAIN joins three fields with NUL bytes, the first, the identity to act as, left empty.
        // User "a" and password "b" make the four bytes 00 61 00 62, sent as "AGEAYg==". The first
        // NUL is built as std::string(1, '\0') because a "\0" literal would be taken as an empty
        // string.
        conversation.command(
            "AUTH PLAIN", "AUTH PLAIN " + base64(std::string(1, '\0') + server.user + '\0' + server.password),
            {235});
    } else if (offers("LOGIN")) {
        conversation.command("AUTH LOGIN", "AUTH LOGIN", {334});
        conversation.command("AUTH LOGIN", base64(server.user), {334});
        conversation.command("AUTH LOGIN", base64(server.password), {235});
    } else {
        throw std::runtime_error("AUTH: the server offers neither AUTH PLAIN nor AUTH LOGIN");
    }
}

bool onThisMachine(const std::string &host)
{
    if (host == "localhost")
        return true;
    boost::system::error_code invalid;
    const auto address = asio::ip::make_address(host, invalid);
    return !invalid && address.is_loopback();
}

} // namespace

void sendOverSmtp(const SmtpServer &server, const Mailbox &from, const std::string &to,
                  std::string_view message, const std::atomic<bool> &stop, std::chrono::seconds timeout)
{
    // Checked before connecting: both addresses are placed unescaped in command lines, where a
    // line break or a '>' would change the command.
    if (!carriableAddress(from.address) || !carriableAddress(to))
        throw std::runtime_error("an address that SMTP cannot carry");
    Conversation conversation(server, stop, timeout);
    conversation.connect();
    conversation.expect("greeting", {220});
    Reply hello = conversation.hello();
    if (!server.implicitTls && hello.extension("STARTTLS")) {
        conversation.command("STARTTLS", "STARTTLS", {220});
        if (conversation.hasUnreadInput())
            throw std::runtime_error("STARTTLS: the server sent more before TLS began: nothing was sent");
        conversation.handshake();
        // The extensions listed before TLS came over an open connection and may differ from those
        // offered inside it, so they are replaced before AUTH or 8BITMIME is looked up.
        hello = conversation.hello();
    }
    // The message carries a code that opens an account: in clear only to a relay on this machine.
    if (!conversation.encrypted() && !onThisMachine(server.host))
        throw std::runtime_error(
            "the server offers no STARTTLS, and mail goes elsewhere than to this machine over "
            "TLS only (smtps:// or a relay on this machine): nothing was sent");
    // An empty user means a relay without login. With a user, TLS is demanded even for a relay on
    // this machine, which the check above lets through unencrypted.
    if (!server.user.empty()) {
        if (!conversation.encrypted())
            throw std::runtime_error("the server offers no STARTTLS, and the credentials go over TLS only: "
                                     "nothing was sent");
        authenticate(conversation, server, hello);
    }
    const bool ascii = std::all_of(message.begin(), message.end(), [](unsigned char c) { return c < 0x80; });
    conversation.command("MAIL FROM",
                         "MAIL FROM:<" + from.address + ">" +
                             (!ascii && hello.extension("8BITMIME") ? " BODY=8BITMIME" : ""),
                         {250});
    // 251 also means accepted: the recipient is not local and the server will forward the message.
    conversation.command("RCPT TO", "RCPT TO:<" + to + ">", {250, 251});
    conversation.command("DATA", "DATA", {354});
    // Sent without command(), since dataPayload() already ends with the line that closes the
    // message. The 250 that follows is the server's acceptance.
    conversation.send("the message", dataPayload(message));
    conversation.expect("the message", {250});
    // An error here must not reach the caller, who would report an accepted message as failed.
    try {
        conversation.command("QUIT", "QUIT", {221});
    } catch (const std::exception &) {
        // The message is accepted; how the server says goodbye changes nothing.
    }
}

} // namespace vb::mail
