#include "auth/rate_limit.h"

#include <algorithm>

namespace vb::auth {

namespace {

char letter(RateLimiter::Bucket bucket)
{
    switch (bucket) {
    case RateLimiter::Bucket::Token:
        return 't';
    case RateLimiter::Bucket::SignUp:
        return 's';
    case RateLimiter::Bucket::Recover:
        return 'r';
    case RateLimiter::Bucket::Verify:
        return 'v';
    case RateLimiter::Bucket::UserUpdate:
        return 'u';
    }
    return '?';
}

} // namespace

double RateLimiter::ratePerSecond(Bucket bucket) const
{
    const double perWindow = bucket == Bucket::Token ? m_limits.tokenRequests : m_limits.accountRequests;
    return perWindow / RateLimits::kWindowSeconds;
}

double RateLimiter::refilled(const State &state, Clock::time_point now) const
{
    const double seconds = std::chrono::duration<double>(now - state.at).count();
    return std::min(m_limits.burst, state.tokens + std::max(0.0, seconds) * state.perSecond);
}

bool RateLimiter::allow(Bucket bucket, std::string_view clientAddress, Clock::time_point now)
{
    std::string key(1, letter(bucket));
    key += clientAddress;
    std::lock_guard lock(m_mutex);
    auto it = m_states.find(key);
    if (it == m_states.end()) {
        // An address seen for the first time, or again after its bucket filled up: a full bucket.
        if (m_states.size() >= m_forgetAt)
            forgetFull(now);
        it = m_states.emplace(key, State{m_limits.burst, now, ratePerSecond(bucket)}).first;
    }
    State &state = it->second;
    state.tokens = refilled(state, now);
    state.at = now;
    if (state.tokens < 1)
        return false;
    state.tokens -= 1;
    return true;
}

std::size_t RateLimiter::tracked() const
{
    std::lock_guard lock(m_mutex);
    return m_states.size();
}

// A full bucket is what an unknown address gets: forgetting it changes no answer, and keeps
// the table as small as the clients that are actually busy.
void RateLimiter::forgetFull(Clock::time_point now)
{
    std::erase_if(m_states, [&](const auto &entry) { return refilled(entry.second, now) >= m_limits.burst; });
    m_forgetAt = std::max<std::size_t>(1024, 2 * m_states.size());
}

} // namespace vb::auth
