#pragma once
// The failures the client reports: the three service errors the screens tell apart, and the rest.

#include <QString>
#include <stdexcept>

namespace Supabase {

// A refusal by one of the services. message() is the service's text, unchanged.
class Error : public std::runtime_error
{
public:
    Error(const QString &message, int status, const QString &code, const QString &details = {},
          const QString &hint = {});

    QString message() const { return m_message; }
    int status() const { return m_status; } // the HTTP status (storage: the body's statusCode)
    QString code() const { return m_code; }
    QString details() const { return m_details; }
    QString hint() const { return m_hint; }

private:
    QString m_message, m_code, m_details, m_hint;
    int m_status;
};

// PostgREST refused the request (row-level security, constraint, no single row, a function's refusal).
class DatabaseError : public Error
{
public:
    using Error::Error;
};

// GoTrue refused the request (wrong password, taken e-mail, unusable refresh token).
class AuthError : public Error
{
public:
    using Error::Error;
};

// The storage service refused the request (duplicate object, not allowed, not found).
class StorageError : public Error
{
public:
    using Error::Error;
};

// Everything below is "some other error" to the screens: they are not Supabase::Error on purpose,
// so that a `catch (const Supabase::Error &)` never takes them for a refusal.

// No HTTP answer: connection refused, reset, timed out, or an answer that is not the service's.
class NetworkError : public std::runtime_error
{
public:
    explicit NetworkError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// The server showed a key other than the pinned one: some other machine answers at its address.
class CertificateMismatch : public NetworkError
{
public:
    CertificateMismatch()
        : NetworkError(QStringLiteral("The server's certificate does not match the pinned key."))
    {
    }
};

// A read was given up because the object it was made for has gone.
class Cancelled : public std::runtime_error
{
public:
    Cancelled() : std::runtime_error("the request's owner has gone") {}
};

// An answer whose body is not the JSON it should be.
class BadResponse : public std::runtime_error
{
public:
    explicit BadResponse(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// An operation that needs a signed-in user was called with nobody signed in.
class NotSignedIn : public std::runtime_error
{
public:
    NotSignedIn() : std::runtime_error("nobody is signed in") {}
};

} // namespace Supabase
