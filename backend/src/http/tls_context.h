// The server's TLS: the settings every connection gets and the certificate it presents, which
// may be replaced while the server runs. Asio's SSL types stay behind this header.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

namespace boost::asio::ssl {
class context;
}

namespace vb::http {

class TlsContext
{
public:
    // Loads the certificate (PEM, chain after it) and its private key (PEM, not encrypted); throws
    // std::runtime_error with a message for the user when they cannot be used.
    TlsContext(std::filesystem::path certFile, std::filesystem::path keyFile);
    ~TlsContext();
    TlsContext(const TlsContext &) = delete;
    TlsContext &operator=(const TlsContext &) = delete;

    // What a new connection is served with; connections keep the one they started with.
    std::shared_ptr<boost::asio::ssl::context> current() const;

    // Reads the files again. When they cannot be used the certificate in use stays, and the
    // reason is logged.
    void reload();

private:
    std::filesystem::path m_certFile;
    std::filesystem::path m_keyFile;
    mutable std::mutex m_mutex;
    std::shared_ptr<boost::asio::ssl::context> m_context;
};

} // namespace vb::http
