/*
 * Files subscriptions under "schema.table", with one mutex around each operation because several
 * threads use it. Lookups hand out a copy of the list, so the caller can walk it without the lock
 * while channels come and go; the shared pointers keep its subscriptions alive meanwhile.
 */
#include "realtime/registry.h"

#include <algorithm>

namespace vb::realtime {

void Registry::add(const std::vector<SubscriptionPtr> &subscriptions)
{
    std::lock_guard lock(m_mutex);
    for (const auto &s : subscriptions) {
        m_byTable[s->schema + "." + s->table].push_back(s);
        ++m_count;
    }
}

void Registry::removeChannel(std::uint64_t channel)
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_byTable.begin(); it != m_byTable.end();) {
        auto &list = it->second;
        const auto before = list.size();
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [channel](const SubscriptionPtr &s) { return s->channel == channel; }),
                   list.end());
        m_count -= before - list.size();
        // erase returns the next valid iterator, and dropping emptied lists keeps tables nobody
        // listens to out of the map.
        it = list.empty() ? m_byTable.erase(it) : std::next(it);
    }
}

std::vector<SubscriptionPtr> Registry::forTable(const std::string &qualified) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_byTable.find(qualified);
    return it == m_byTable.end() ? std::vector<SubscriptionPtr>{} : it->second;
}

void Registry::clear()
{
    std::lock_guard lock(m_mutex);
    m_byTable.clear();
    m_count = 0;
}

std::size_t Registry::size() const
{
    std::lock_guard lock(m_mutex);
    return m_count;
}

} // namespace vb::realtime
