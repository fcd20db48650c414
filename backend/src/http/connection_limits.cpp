// The caps on connections, the pause when descriptors run out, and the process's descriptor limit:
// see connection_limits.h.
#include "http/connection_limits.h"

#include "common/log.h"

#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <utility>

namespace vb::http {

namespace detail {

// Tests both caps and counts the connection under one lock, so two threads cannot both take the
// last place.
std::shared_ptr<ConnectionSlot> ConnectionSlot::take(const std::shared_ptr<ConnectionCount> &count,
                                                     const ServerOptions &options,
                                                     const asio::ip::address &address)
{
    std::lock_guard lock(count->mutex);
    const auto it = count->byAddress.try_emplace(address, 0).first;
    if (count->total >= options.maxConnections || it->second >= options.maxConnectionsPerAddress) {
        // The lookup above may just have created this entry. Without the erase, each refused
        // address with nothing open would leave a zero behind and the map would grow.
        if (it->second == 0)
            count->byAddress.erase(it);
        return nullptr;
    }
    ++count->total;
    ++it->second;
    return std::make_shared<ConnectionSlot>(count, address);
}

// Gives back what take() counted. The lock is a local, so it is released before m_count is
// destroyed, even when this slot is the last owner of the mutex.
ConnectionSlot::~ConnectionSlot()
{
    std::lock_guard lock(m_count->mutex);
    --m_count->total;
    const auto it = m_count->byAddress.find(m_address);
    if (--it->second == 0)
        m_count->byAddress.erase(it);
}

bool outOfResources(const boost::system::error_code &error)
{
    return error == asio::error::no_descriptors ||
           error == boost::system::errc::too_many_files_open_in_system ||
           error == asio::error::no_buffer_space || error == asio::error::no_memory;
}

void AcceptPause::wait(const boost::system::error_code &error, ConnectionCount &connections,
                       std::function<void()> resume)
{
    // The exchange sets the flag and yields its old value, so a spell of failures logs one warning
    // until accepted() clears it.
    if (!std::exchange(m_outOfDescriptors, true))
        log::warning("http", "cannot accept connections with ", connections.open(),
                     " open: ", error.message(), "; trying again every ", m_pause.count(), " ms");
    m_timer.expires_after(m_pause);
    m_timer.async_wait([resume = std::move(resume)](boost::system::error_code waitError) {
        // A cancelled wait completes with an error, and accepting must not resume then.
        if (!waitError)
            resume();
    });
}

void AcceptPause::accepted()
{
    if (std::exchange(m_outOfDescriptors, false))
        log::info("http", "accepting connections again");
}

void Refusals::refuse(asio::ip::tcp::socket socket, const asio::ip::address &address,
                      const ServerOptions &options)
{
    // Built once, on the first refusal; the length is computed from the body, here 34 bytes.
    static const std::string answer = [] {
        const std::string body = R"({"message":"Too many connections"})";
        return "HTTP/1.1 503 Service Unavailable\r\ncontent-type: application/json\r\ncontent-length: " +
               std::to_string(body.size()) + "\r\nconnection: close\r\n\r\n" + body;
    }();
    (void)!::send(socket.native_handle(), answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    // Neither a failed send nor a failed close is reported: the connection is given up either way.
    boost::system::error_code ignored;
    socket.close(ignored);
    // One line now and then, however many are refused.
    ++m_sinceWarning;
    // Refusals within ten seconds of the last warning are only counted. If one comes 3 s after it
    // and another at 12 s, the second logs a count of 2.
    if (std::chrono::steady_clock::now() - m_lastWarning < std::chrono::seconds(10))
        return;
    log::warning("http", "refused ", m_sinceWarning, " connection(s) over the caps of ",
                 options.maxConnections, " open and ", options.maxConnectionsPerAddress,
                 " from one address; the latest from ", address.to_string());
    m_sinceWarning = 0;
    m_lastWarning = std::chrono::steady_clock::now();
}

} // namespace detail

// Raises the soft limit to the hard one and returns the limit now in force: with 1024 soft and
// 4096 hard, 4096, or 1024 if raising fails. Zero means the limit could not be read.
std::uint64_t raiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return limit.rlim_cur;
}

} // namespace vb::http
