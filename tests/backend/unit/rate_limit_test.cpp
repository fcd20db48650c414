// The auth endpoints' token buckets: what a client address may send in a burst and over time,
// which kinds of request share a bucket, and that forgetting idle addresses changes no answer.
#include "auth/rate_limit.h"
#include "case_name.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Bucket = vb::auth::RateLimiter::Bucket;
using Clock = vb::auth::RateLimiter::Clock;

// 3 in a burst; token requests refill at 1 per 10 s, account requests at 1 per 100 s.
constexpr vb::auth::RateLimits kLimits{30, 3, 3};

struct Step {
    Bucket bucket;
    const char *address;
    double atSeconds;
    int requests; // sent at once
    int allowed;  // of them
};

struct LimitCase {
    const char *name;
    std::vector<Step> steps;
};

void PrintTo(const LimitCase &limitCase, std::ostream *out)
{
    *out << limitCase.name;
}

class RateLimitTest : public ::testing::TestWithParam<LimitCase>
{
};

TEST_P(RateLimitTest, AnswersEachRequest)
{
    vb::auth::RateLimiter limiter(kLimits);
    const auto start = Clock::now();
    int stepIndex = 0;
    for (const auto &step : GetParam().steps) {
        const auto at = start + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(step.atSeconds));
        int allowed = 0;
        for (int i = 0; i < step.requests; ++i)
            allowed += limiter.allow(step.bucket, step.address, at) ? 1 : 0;
        EXPECT_EQ(allowed, step.allowed) << "step " << stepIndex;
        ++stepIndex;
    }
}

INSTANTIATE_TEST_SUITE_P(Buckets, RateLimitTest,
                         ::testing::Values(LimitCase{"burst then refused",
                                                     {{Bucket::Token, "10.0.0.1", 0, 5, 3}}},
                                           LimitCase{"refills at the rate",
                                                     {{Bucket::Token, "10.0.0.1", 0, 3, 3},
                                                      {Bucket::Token, "10.0.0.1", 9, 1, 0},
                                                      {Bucket::Token, "10.0.0.1", 10.5, 2, 1}}},
                                           LimitCase{"never above the burst",
                                                     {{Bucket::Token, "10.0.0.1", 0, 1, 1},
                                                      {Bucket::Token, "10.0.0.1", 3600, 5, 3}}},
                                           LimitCase{"account requests refill slower",
                                                     {{Bucket::SignUp, "10.0.0.1", 0, 3, 3},
                                                      {Bucket::SignUp, "10.0.0.1", 50, 1, 0},
                                                      {Bucket::SignUp, "10.0.0.1", 100, 1, 1}}},
                                           LimitCase{"each address its own",
                                                     {{Bucket::Token, "10.0.0.1", 0, 4, 3},
                                                      {Bucket::Token, "10.0.0.2", 0, 4, 3},
                                                      {Bucket::Token, "::1", 0, 4, 3}}},
                                           LimitCase{"sign-up, recovery and user updates apart",
                                                     {{Bucket::SignUp, "10.0.0.1", 0, 4, 3},
                                                      {Bucket::Recover, "10.0.0.1", 0, 4, 3},
                                                      {Bucket::UserUpdate, "10.0.0.1", 0, 4, 3},
                                                      {Bucket::Token, "10.0.0.1", 0, 4, 3}}}),
                         CaseName());

TEST(RateLimiter, ForgettingIdleAddressesKeepsEmptyBuckets)
{
    vb::auth::RateLimiter limiter(kLimits);
    const auto start = Clock::now();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(limiter.allow(Bucket::SignUp, "10.9.9.9", start));
    // Many addresses, each one request, long enough ago that their buckets are full again.
    for (int i = 0; i < 5000; ++i)
        ASSERT_TRUE(limiter.allow(Bucket::Token,
                                  "10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256), start));
    const auto later = start + std::chrono::seconds(20);
    for (int i = 0; i < 5000; ++i)
        limiter.allow(Bucket::Token, "10.2." + std::to_string(i / 256) + "." + std::to_string(i % 256),
                      later);
    EXPECT_LT(limiter.tracked(), 7000U) << "full buckets are forgotten";
    // 20 s refill 0.2 of an account request: still empty, so still known.
    EXPECT_FALSE(limiter.allow(Bucket::SignUp, "10.9.9.9", later));
}

} // namespace
