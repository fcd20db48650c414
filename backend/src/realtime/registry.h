// Who listens to which table: every postgres_changes binding of every joined channel.
// Joins and leaves come from the event loops, lookups from the change stream's thread.
#pragma once

#include "realtime/catalog.h"
#include "realtime/filter.h"
#include "realtime/phoenix.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace vb::http {
class WebSocket;
}

namespace vb::realtime {

enum EventBits : unsigned { kInsert = 1, kUpdate = 2, kDelete = 4, kAllEvents = 7 };

struct Subscription {
    std::uint32_t id = 0;      // the binding id of the join reply
    std::uint64_t channel = 0; // one joined channel; its bindings share one message per change
    std::string schema;
    std::string table;
    unsigned events = kAllEvents;
    std::optional<Filter> filter;
    Role role = Role::Anon;
    std::string claims; // the subscriber's JWT payload, for request.jwt.claims
    std::shared_ptr<http::WebSocket> socket;
    Vsn vsn = Vsn::V1;
    std::string topic;
    std::uint64_t fromLsn = 0; // transactions committed up to here predate the subscription
};
using SubscriptionPtr = std::shared_ptr<const Subscription>;

class Registry
{
public:
    void add(const std::vector<SubscriptionPtr> &subscriptions);
    void removeChannel(std::uint64_t channel);
    std::vector<SubscriptionPtr> forTable(const std::string &qualified) const;
    std::size_t size() const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, std::vector<SubscriptionPtr>> m_byTable;
    std::size_t m_count = 0;
};

} // namespace vb::realtime
