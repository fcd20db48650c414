// What a service hands over to be mailed, and the one call that takes it: the sending happens
// elsewhere, later, so that no request waits on a mail server.
#pragma once

#include <string>

namespace vb::mail {

struct Message {
    std::string to; // the recipient's address alone, without a display name
    std::string subject;
    std::string body;      // plain text, UTF-8, lines ending in "\n"
    std::string requestId; // of the request that asked for it, for the log
};

class Mailer
{
public:
    virtual ~Mailer() = default;
    // Queues the message; false when it was refused (a full queue, an address it cannot carry),
    // which has been logged.
    virtual bool post(Message message) = 0;
};

} // namespace vb::mail
