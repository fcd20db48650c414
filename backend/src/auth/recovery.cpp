/*
 * Handles password recovery in two steps. recover checks the address, spends its send slot, stores
 * a fresh code through the database and posts the mail if the database returns an address;
 * verifyCall only checks the second request and builds the statement that redeems the code,
 * leaving its caller to run it. The table of last sends is the state that requests change, and
 * m_mutex guards it.
 */
#include "auth/recovery.h"

#include "auth/auth_errors.h"
#include "auth/request_fields.h"

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <openssl/rand.h>
#include <stdexcept>

namespace vb::auth {

using nlohmann::json;

namespace {

// The hour named in the text is fixed wording: change it together with kCodeLifetimeSeconds, which
// is what verifyCall passes to the database.
std::string mailText(const std::string &code)
{
    return "Your password reset code is:\n"
           "\n"
           "    " +
           code +
           "\n"
           "\n"
           "Enter it in the Vellmoor Parish App together with your new password.\n"
           "The code expires in 1 hour and works once.\n"
           "\n"
           "If you did not ask to reset your password, you can ignore this message: your password\n"
           "stays as it is.\n";
}

} // namespace

void PasswordRecovery::useMailer(mail::Mailer &mailer, std::chrono::seconds interval)
{
    // Only the address is kept, so the mailer must outlive this object. Neither field is guarded
    // by m_mutex, which is why both are set before requests arrive.
    m_mailer = &mailer;
    m_interval = interval;
}

std::string PasswordRecovery::newCode()
{
    // The largest multiple of a million that 32 bits hold: values at or above it are drawn again,
    // so that no code is likelier than another.
    constexpr std::uint32_t kCodes = 1000000;
    // UINT32_MAX is 4294967295 and leaves 967295 over a multiple of a million, so the limit is
    // 4294000000 and each code comes from exactly 4294 values.
    constexpr std::uint32_t kFairLimit = UINT32_MAX - UINT32_MAX % kCodes;
    std::uint32_t value = 0;
    do {
        if (RAND_bytes(reinterpret_cast<unsigned char *>(&value), sizeof value) != 1)
            throw std::runtime_error("no random bytes for a recovery code");
    } while (value >= kFairLimit);
    std::string code = std::to_string(value % kCodes);
    // Leading zeros are put back to keep six digits: a value of 5000042 leaves 42, which becomes
    // "000042". The remainder is below a million, so the count of zeros cannot go negative.
    return std::string(6 - code.size(), '0') + code;
}

// Looks up and updates the entry under one lock, so that two simultaneous requests for an address
// cannot both get the slot.
std::optional<long> PasswordRecovery::takeSendSlot(const std::string &email, Clock::time_point now)
{
    std::lock_guard lock(m_mutex);
    // Addresses whose wait is over answer as unseen ones: they go once the table grows.
    if (m_lastSent.size() >= 4096)
        std::erase_if(m_lastSent, [&](const auto &entry) { return now - entry.second >= m_interval; });
    // try_emplace leaves an existing time as it is, so a refused request does not lengthen the
    // wait.
    const auto [it, fresh] = m_lastSent.try_emplace(email, now);
    if (fresh || now - it->second >= m_interval) {
        it->second = now;
        return std::nullopt;
    }
    // Rounded up, so that a client that waits as long as told is not refused again: with an
    // interval of 60 seconds and 12.3 gone, 47.7 remain and the answer is 48.
    const auto left = std::chrono::ceil<std::chrono::seconds>(it->second + m_interval - now);
    return std::max<long>(1, static_cast<long>(left.count()));
}

void PasswordRecovery::recover(const http::ExchangePtr &exchange, const json &body)
{
    const std::string email = normalisedEmail(textField(body, "email"));
    if (email.empty())
        return replyError(*exchange, 400, "validation_failed", "Password recovery requires an email");
    if (email.size() > 255)
        return replyError(*exchange, 400, "validation_failed", "An email address is too long");
    if (!plausibleEmail(email))
        return replyError(*exchange, 400, "validation_failed",
                          "Unable to validate email address: invalid format");
    // As the hosted service answers a mail it could not send, for every address alike.
    if (!m_mailer)
        return replyError(*exchange, 500, "unexpected_failure", "Error sending recovery email");
    // The slot is spent before the database is asked, so an address without an account has to wait
    // as well. It is not given back if the call then fails.
    if (const auto wait = takeSendSlot(email, Clock::now()))
        return replyError(*exchange, 429, "over_email_send_rate_limit",
                          "For security purposes, you can only request this after " + std::to_string(*wait) +
                              " seconds.");
    const std::string code = newCode();
    // The callback holds the exchange and the code by value, but this object by pointer, so the
    // object must still exist when the answer arrives.
    runFor(m_services, exchange, {{"select _backend.start_recovery($1, $2)", {email, code}}},
           [this, exchange, code](db::Outcome outcome) {
               if (outcome.failed)
                   return replyUnexpected(*exchange, *outcome.failed);
               if (const auto *error = outcome.firstError())
                   return replyUnexpected(*exchange, error->sqlstate + " " + error->message);
               // The member's address as the account keeps it; null for an address of no one.
               if (const auto &to = outcome.results.back().scalar())
                   m_mailer->post({*to, "Your password reset code", mailText(code), exchange->request().id});
               exchange->reply(withVersion(*exchange, http::Response::json(200, "{}")));
           });
}

std::optional<db::Statement> PasswordRecovery::verifyCall(http::Exchange &exchange, const json &body) const
{
    // The hosted service's checks, in its order; only codes sent by mail are ever issued here.
    const std::string type = textField(body, "type");
    const std::string token = textField(body, "token");
    const std::string tokenHash = textField(body, "token_hash");
    const std::string email = textField(body, "email");
    const std::string phone = textField(body, "phone");
    const auto refuse = [&](int status, std::string_view code, std::string_view message) {
        replyError(exchange, status, code, message);
        return std::nullopt;
    };
    if (type.empty())
        return refuse(400, "validation_failed", "Verify requires a verification type");
    // The two are equal when both fields are given or both are missing; exactly one must be
    // present. The next check treats email and phone the same way.
    if (token.empty() == tokenHash.empty())
        return refuse(400, "validation_failed", "Verify requires either a token or a token hash");
    if (!token.empty() && email.empty() == phone.empty())
        return refuse(400, "validation_failed",
                      "Only an email address or phone number should be provided on verify");
    if (!token.empty() && !email.empty() && !plausibleEmail(normalisedEmail(email)))
        return refuse(422, "validation_failed", "Invalid email format");
    if (!tokenHash.empty() && (!email.empty() || !phone.empty() || !textField(body, "redirect_to").empty()))
        return refuse(400, "validation_failed", "Only the token_hash and type should be provided");
    if (type != "recovery")
        return refuse(400, "validation_failed", "Unsupported verification type");
    // Token hashes are never issued here, so one that passes the checks on its form is answered as
    // expired, without a database call.
    if (!tokenHash.empty())
        return refuse(403, "otp_expired", "Email link is invalid or has expired");
    if (email.empty()) // a phone number: no account here has one
        return refuse(403, "otp_expired", "Token has expired or is invalid");
    // The code goes to the database as typed, without a check of its length or digits here.
    // Parameters travel as text, hence the integer casts in the statement.
    return db::Statement{"select _backend.verify_recovery($1, $2, $3::integer, $4::integer)",
                         {normalisedEmail(email), token, std::to_string(kCodeLifetimeSeconds),
                          std::to_string(kMaxWrongCodes)}};
}

} // namespace vb::auth
