/*
 * Builds an OpenSSL server context from a certificate file and a key file, and keeps the newest
 * usable one behind a mutex. The constructor and reload() go through the same builder, which
 * throws at the first step that fails: the constructor lets that out, reload() logs it and leaves
 * the old context in place. current() hands out shared ownership, so a swap does not disturb a
 * connection still using an earlier context.
 */
#include "http/tls_context.h"

#include "common/log.h"

#include <boost/asio/ssl/context.hpp>
#include <openssl/ssl.h>
#include <stdexcept>

namespace vb::http {

namespace ssl = boost::asio::ssl;

namespace {

// TLS 1.3's suites are all AEAD with forward secrecy; of TLS 1.2's, only those.
constexpr const char *kTls12Suites = "ECDHE+AESGCM:ECDHE+CHACHA20:!aNULL:!PSK";

std::shared_ptr<ssl::context> makeContext(const std::filesystem::path &certFile,
                                          const std::filesystem::path &keyFile)
{
    auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
    SSL_CTX *handle = context->native_handle();
    // Compression leaks secrets through sizes (CRIME); renegotiation only ever served attacks.
    SSL_CTX_set_options(handle,
                        SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    // These OpenSSL calls report failure by their return value, with 1 for success, and do not
    // throw.
    if (SSL_CTX_set_min_proto_version(handle, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_cipher_list(handle, kTls12Suites) != 1)
        throw std::runtime_error("the TLS library refuses the server's settings");
    // An encrypted key would make OpenSSL ask on the terminal, which a server has not got.
    SSL_CTX_set_default_passwd_cb(handle, [](char *, int, int, void *) { return 0; });
    // With an error_code Asio does not throw, so a failure can be reported with the path of the
    // file behind it.
    boost::system::error_code ec;
    context->use_certificate_chain_file(certFile.string(), ec);
    if (ec)
        throw std::runtime_error("cannot use the certificate " + certFile.string() + ": " + ec.message());
    context->use_private_key_file(keyFile.string(), ssl::context::pem, ec);
    if (ec)
        throw std::runtime_error("cannot use the private key " + keyFile.string() + ": " + ec.message() +
                                 " (it must be PEM and not encrypted)");
    // Both files can load and still not belong together, as when only one of them was replaced.
    if (SSL_CTX_check_private_key(handle) != 1)
        throw std::runtime_error(keyFile.string() + " is not the key of the certificate " +
                                 certFile.string());
    return context;
}

} // namespace

// makeContext gets the members because the parameters are already moved from; both paths are
// declared before m_context and so are set first.
TlsContext::TlsContext(std::filesystem::path certFile, std::filesystem::path keyFile)
    : m_certFile(std::move(certFile)), m_keyFile(std::move(keyFile)),
      m_context(makeContext(m_certFile, m_keyFile))
{
}

TlsContext::~TlsContext() = default;

std::shared_ptr<ssl::context> TlsContext::current() const
{
    std::lock_guard lock(m_mutex);
    return m_context;
}

void TlsContext::reload()
{
    try {
        // Built before the lock is taken, so that current() waits for a pointer swap and not for
        // file reads.
        auto context = makeContext(m_certFile, m_keyFile);
        std::lock_guard lock(m_mutex);
        m_context = std::move(context);
    } catch (const std::exception &error) {
        log::error("tls", "certificate not reloaded, the one in use stays: ", error.what());
        return;
    }
    log::info("tls", "certificate reloaded from ", m_certFile.string());
}

} // namespace vb::http
