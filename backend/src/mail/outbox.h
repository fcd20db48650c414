// Mail sent by a thread of its own, one message after another, so that a slow or absent mail
// server keeps no request waiting. A message that cannot be sent is logged (step and server's
// answer, never the message) and dropped: the member asks again.
#pragma once

#include "mail/mailer.h"
#include "mail/smtp_message.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace vb::mail {

class SmtpOutbox final : public Mailer
{
public:
    SmtpOutbox(SmtpServer server, Mailbox from);
    // Gives up on the message being sent and drops the queue.
    ~SmtpOutbox() override;
    SmtpOutbox(const SmtpOutbox &) = delete;
    SmtpOutbox &operator=(const SmtpOutbox &) = delete;

    bool post(Message message) override;

private:
    void run();
    void deliver(const Message &message);

    const SmtpServer m_server;
    const Mailbox m_from;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Message> m_queue;
    std::atomic<bool> m_stop{false};
    std::thread m_thread; // last: starts once everything it reads is there
};

} // namespace vb::mail
