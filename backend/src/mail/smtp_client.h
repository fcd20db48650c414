// One message, one recipient, one SMTP conversation, blocking the calling thread. TLS is
// required for credentials: on smtp:// they are sent only after STARTTLS, and a server that does
// not offer it gets none (and no message). Certificates are checked against the system's CAs and
// the server's name.
#pragma once

#include "mail/smtp_message.h"

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>

namespace vb::mail {

// Throws std::runtime_error naming the step that failed and the server's answer; no message
// quotes the password or the mail. Gives up once `stop` is set or `timeout` has passed.
void sendOverSmtp(const SmtpServer &server, const Mailbox &from, const std::string &to,
                  std::string_view message, const std::atomic<bool> &stop,
                  std::chrono::seconds timeout = std::chrono::seconds(60));

} // namespace vb::mail
