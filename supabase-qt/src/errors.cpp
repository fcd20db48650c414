/*
 * Keeps the message twice: as UTF-8 for what(), and as the QString message() returns.
 */
#include "errors.h"

namespace Supabase {

Error::Error(const QString &message, int status, const QString &code, const QString &details,
             const QString &hint)
    : std::runtime_error(message.toStdString()), m_message(message), m_code(code), m_details(details),
      m_hint(hint), m_status(status)
{
}

} // namespace Supabase
