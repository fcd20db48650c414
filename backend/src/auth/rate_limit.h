// How often one client address may call the auth endpoints that cost a password hash or
// issue tokens: a token bucket per address and kind of request, as the hosted service keeps.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vb::auth {

// Requests per window, refilled evenly, and the most a bucket holds.
struct RateLimits {
    static constexpr double kWindowSeconds = 5 * 60;
    double tokenRequests;   // the password and refresh grants together
    double accountRequests; // each of sign-up, password recovery, its codes and user updates
    double burst;
};

class RateLimiter
{
public:
    using Clock = std::chrono::steady_clock;

    enum class Bucket { Token, SignUp, Recover, Verify, UserUpdate };

    explicit RateLimiter(RateLimits limits) : m_limits(limits) {}

    // Takes one request from the address's bucket; false when it is empty.
    bool allow(Bucket bucket, std::string_view clientAddress, Clock::time_point now = Clock::now());

    // Addresses with a bucket not yet full again, for all kinds together.
    std::size_t tracked() const;

private:
    struct State {
        double tokens;
        Clock::time_point at;
        double perSecond;
    };

    double ratePerSecond(Bucket bucket) const;
    double refilled(const State &state, Clock::time_point now) const;
    void forgetFull(Clock::time_point now);

    RateLimits m_limits;
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, State> m_states; // key: the bucket's letter, then the address
    std::size_t m_forgetAt = 1024;
};

} // namespace vb::auth
