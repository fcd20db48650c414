/*
 * Requests and the sending thread meet at a bounded queue: post() checks a message and appends it,
 * run() takes the oldest one out and hands it to deliver(), which formats it and holds the whole
 * SMTP conversation. m_mutex guards the queue and is released before anything is sent. m_stop ends
 * the waiting loop and also a conversation under way, because sendOverSmtp() is given the same
 * flag.
 */
#include "mail/outbox.h"

#include "common/log.h"
#include "mail/smtp_client.h"

#include <ctime>

namespace vb::mail {

namespace {

// Far more than a parish asks for at once; past it a flood of requests would only grow memory.
constexpr std::size_t kMaxQueued = 1000;

} // namespace

SmtpOutbox::SmtpOutbox(SmtpServer server, Mailbox from)
    : m_server(std::move(server)), m_from(std::move(from)), m_thread([this] { run(); })
{
}

SmtpOutbox::~SmtpOutbox()
{
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex, so that run() cannot find its condition false, miss the flag and
        // then sleep through the notification.
        m_stop = true;
        if (!m_queue.empty())
            log::warning("mail", m_queue.size(), " message(s) not sent: the server is stopping");
        m_queue.clear();
    }
    m_wake.notify_all();
    m_thread.join();
}

bool SmtpOutbox::post(Message message)
{
    const log::Source source("mail", message.requestId);
    if (!carriableAddress(message.to)) {
        log::warning(source, "not sent: the recipient's address cannot go into a mail header");
        return false;
    }
    {
        std::lock_guard lock(m_mutex);
        if (m_queue.size() >= kMaxQueued) {
            log::warning(source, "not sent: ", kMaxQueued, " messages are already waiting");
            return false;
        }
        m_queue.push_back(std::move(message));
    }
    m_wake.notify_one();
    return true;
}

void SmtpOutbox::run()
{
    for (;;) {
        Message message;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            if (m_stop)
                return;
            message = std::move(m_queue.front());
            m_queue.pop_front();
        }
        // Done without the lock, so that post() need not wait for a conversation that may last
        // until its timeout.
        deliver(message);
    }
}

void SmtpOutbox::deliver(const Message &message)
{
    const log::Source source("mail", message.requestId);
    // An exception that left the thread's function would end the process through std::terminate.
    try {
        const Letter letter{m_from, message.to, message.subject, message.body};
        sendOverSmtp(m_server, m_from, message.to,
                     formatMessage(letter, std::time(nullptr), newMessageId(m_from)), m_stop);
        log::info(source, "sent \"", message.subject, "\" through ", m_server.maskedUrl());
    } catch (const std::exception &error) {
        log::error(source, "could not send \"", message.subject, "\" through ", m_server.maskedUrl(), ": ",
                   error.what());
    }
}

} // namespace vb::mail
