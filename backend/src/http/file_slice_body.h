// Private to the HTTP layer: the body type of a reply served from a file (Response::bodyFile).
// A Beast body type of its own, apart from the session that sends it: what it needs is pread
// and Beast's writer concept, nothing of the connection.
#pragma once

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
#include <cerrno>
#include <cstdint>
#include <unistd.h>
#include <utility>

namespace vb::http::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;

// A stretch of an open file as a reply body, read with pread so nothing is held in
// memory but one buffer.
struct FileSliceBody {
    struct value_type {
        value_type() = default;
        value_type(value_type &&other) noexcept
            : fd(std::exchange(other.fd, -1)), offset(other.offset), length(other.length)
        {
        }
        value_type &operator=(value_type &&other) noexcept
        {
            std::swap(fd, other.fd);
            offset = other.offset;
            length = other.length;
            return *this;
        }
        ~value_type()
        {
            if (fd >= 0)
                ::close(fd);
        }
        int fd = -1;
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
    };

    static std::uint64_t size(const value_type &body) { return body.length; }

    class writer
    {
    public:
        using const_buffers_type = asio::const_buffer;

        template <bool isRequest, class Fields>
        writer(const bhttp::header<isRequest, Fields> &, const value_type &body) : m_body(body)
        {
        }

        void init(beast::error_code &ec) { ec = {}; }

        boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code &ec)
        {
            ec = {};
            const std::uint64_t remaining = m_body.length - m_sent;
            if (remaining == 0)
                return boost::none;
            const auto amount = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, sizeof m_buffer));
            const ssize_t n =
                ::pread(m_body.fd, m_buffer, amount, static_cast<off_t>(m_body.offset + m_sent));
            if (n <= 0) {
                // A file cut short after its length was announced: the reply cannot be completed.
                ec = n < 0 ? beast::error_code(errno, beast::system_category()) : bhttp::error::short_read;
                return boost::none;
            }
            m_sent += static_cast<std::uint64_t>(n);
            return {{asio::const_buffer(m_buffer, static_cast<std::size_t>(n)), m_sent < m_body.length}};
        }

    private:
        const value_type &m_body;
        std::uint64_t m_sent = 0;
        char m_buffer[64 * 1024];
    };
};

} // namespace vb::http::detail
