// A forgotten password, as the hosted auth service recovers it with a one-time code:
// POST /recover mails the member a six-digit code, and POST /verify {type: "recovery"} trades it
// for a session, with which the member then sets a new password (PUT /user).
//
// No answer tells whether an address belongs to a member: an unknown one is answered, and
// limited, exactly as a known one; only the mail differs. A code lives an hour, works once, is
// replaced by the next one and dies after kMaxWrongCodes wrong tries; the database keeps its
// digest only.
#pragma once

#include "api/services.h"
#include "mail/mailer.h"

#include <chrono>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <unordered_map>

namespace vb::auth {

class PasswordRecovery
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kCodeLifetimeSeconds = 3600;
    static constexpr int kMaxWrongCodes = 5;

    explicit PasswordRecovery(Services services) : m_services(services) {}

    // Where the codes go, and how long an address then waits before it may be sent another.
    // Without a mailer every request is answered as a mail that could not be sent, and no code
    // is made. Set before the first request.
    void useMailer(mail::Mailer &mailer, std::chrono::seconds interval);

    // POST /recover {email}.
    void recover(const http::ExchangePtr &exchange, const nlohmann::json &body);

    // POST /verify: the call that trades the code for a session, answered as a `_backend`
    // sign-in function's result; nullopt after answering a request that cannot be one.
    std::optional<db::Statement> verifyCall(http::Exchange &exchange, const nlohmann::json &body) const;

    // The six digits of a new code, from the operating system's CSPRNG, every one as likely.
    static std::string newCode();

private:
    // Counts a mail to `email` and returns nullopt, or returns how many seconds remain until it
    // may be sent one.
    std::optional<long> takeSendSlot(const std::string &email, Clock::time_point now);

    Services m_services;
    mail::Mailer *m_mailer = nullptr;
    std::chrono::seconds m_interval{60};
    std::mutex m_mutex;
    std::unordered_map<std::string, Clock::time_point> m_lastSent; // by normalised address
};

} // namespace vb::auth
