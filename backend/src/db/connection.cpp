/*
 * Wraps a libpq session and its results in owning, move-only types. exec, prepare and execPrepared
 * wait for the server and pass their result through checked(), which turns a refusal into a
 * QueryError. startCopyBoth instead leaves the session streaming and non-blocking: the caller then
 * waits on socket(), takes messages with readCopyData and answers with sendCopyData. A closed or
 * moved-from object holds a null pointer, which close() and the destructors accept.
 */
#include "db/connection.h"

#include <libpq-fe.h>
#include <memory>
#include <thread>
#include <utility>

namespace vb::db {

namespace {

std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// An empty script is a valid (if useless) statement, hence PGRES_EMPTY_QUERY.
bool succeeded(const PGresult *result)
{
    const ExecStatusType status = PQresultStatus(result);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY;
}

} // namespace

QueryError::QueryError(const std::string &message, std::string primaryMessage, std::string state)
    : std::runtime_error(message), primary(std::move(primaryMessage)), sqlstate(std::move(state))
{
}

PgResult::PgResult(pg_result *result) : m_result(result) {}

PgResult::PgResult(PgResult &&other) noexcept : m_result(std::exchange(other.m_result, nullptr)) {}

PgResult &PgResult::operator=(PgResult &&other) noexcept
{
    if (this != &other) {
        if (m_result)
            PQclear(m_result);
        m_result = std::exchange(other.m_result, nullptr);
    }
    return *this;
}

PgResult::~PgResult()
{
    if (m_result)
        PQclear(m_result);
}

int PgResult::rows() const
{
    return m_result ? PQntuples(m_result) : 0;
}

int PgResult::columns() const
{
    return m_result ? PQnfields(m_result) : 0;
}

std::string PgResult::value(int row, int column) const
{
    // The length comes from libpq, and for SQL null it is 0, which gives "". The indexes are not
    // checked here; scalar() asks rows() and columns() before it calls.
    return std::string(PQgetvalue(m_result, row, column),
                       static_cast<std::size_t>(PQgetlength(m_result, row, column)));
}

bool PgResult::isNull(int row, int column) const
{
    return PQgetisnull(m_result, row, column) != 0;
}

std::string PgResult::scalar() const
{
    return rows() > 0 && columns() > 0 ? value(0, 0) : std::string();
}

Connection::Connection(pg_conn *conn) : m_conn(conn) {}

Connection::Connection(Connection &&other) noexcept : m_conn(std::exchange(other.m_conn, nullptr)) {}

Connection &Connection::operator=(Connection &&other) noexcept
{
    if (this != &other) {
        // The session held so far must be finished first, or its pointer would be overwritten and
        // the session leaked.
        close();
        m_conn = std::exchange(other.m_conn, nullptr);
    }
    return *this;
}

Connection::~Connection()
{
    close();
}

Connection Connection::open(const std::string &conninfo, std::chrono::milliseconds startupWait)
{
    // With the default wait of 0 the deadline has passed by the first check, so a single attempt
    // is made.
    const auto deadline = std::chrono::steady_clock::now() + startupWait;
    for (;;) {
        Connection connection(PQconnectdb(conninfo.c_str()));
        if (connection.isOk())
            return connection;
        // The message belongs to the connection, so it is copied before close() frees it.
        const std::string message = connection.error();
        connection.close();
        // A server that is starting up refuses with "the database system is starting up".
        const PGPing ping = PQping(conninfo.c_str());
        // PQping needs no valid login: a wrong password still finds a server that accepts
        // connections, so it fails at once instead of being retried until the deadline.
        const bool starting = ping == PQPING_REJECT || ping == PQPING_NO_RESPONSE;
        if (!starting || std::chrono::steady_clock::now() >= deadline)
            throw std::runtime_error(message);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool Connection::isOk() const
{
    // PQstatus tells what libpq last noticed and does not ask the server, so a lost session shows
    // only after a call has met the failure.
    return m_conn && PQstatus(m_conn) == CONNECTION_OK;
}

void Connection::close()
{
    if (m_conn)
        PQfinish(m_conn);
    m_conn = nullptr;
}

std::string Connection::error() const
{
    return trimmed(m_conn ? PQerrorMessage(m_conn) : "no connection");
}

void Connection::ignoreNotices()
{
    PQsetNoticeProcessor(
        m_conn, [](void *, const char *) {}, nullptr);
}

PgResult Connection::checked(pg_result *raw)
{
    // Takes ownership before anything can throw. The field pointers read below point into this
    // result and are copied into the QueryError before unwinding clears it.
    PgResult result(raw);
    if (raw && succeeded(raw))
        return result;
    std::string message = raw ? trimmed(PQresultErrorMessage(raw)) : std::string();
    if (message.empty())
        message = error();
    // A null result means libpq could not send the statement or lost the connection; the
    // connection's own message then stands in and sqlstate stays empty.
    const char *primary = raw ? PQresultErrorField(raw, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    const char *sqlstate = raw ? PQresultErrorField(raw, PG_DIAG_SQLSTATE) : nullptr;
    throw QueryError(message, primary ? primary : (m_conn ? PQerrorMessage(m_conn) : "no connection"),
                     sqlstate ? sqlstate : "");
}

PgResult Connection::exec(const std::string &sql, const std::vector<std::string> &params)
{
    // PQexec accepts several statements in one string, while PQexecParams accepts just one, so
    // scripts must come without parameters.
    if (params.empty())
        return checked(PQexec(m_conn, sql.c_str()));
    std::vector<const char *> values;
    values.reserve(params.size());
    for (const auto &p : params)
        values.push_back(p.c_str());
    return checked(PQexecParams(m_conn, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                                nullptr, nullptr, 0));
}

void Connection::prepare(const std::string &name, const std::string &sql)
{
    checked(PQprepare(m_conn, name.c_str(), sql.c_str(), 0, nullptr));
}

PgResult Connection::execPrepared(const std::string &name)
{
    return checked(PQexecPrepared(m_conn, name.c_str(), 0, nullptr, nullptr, nullptr, 0));
}

void Connection::startCopyBoth(const std::string &command)
{
    if (!PQsendQuery(m_conn, command.c_str())) {
        const std::string message = error();
        throw QueryError(message, message, "");
    }
    pg_result *raw = PQgetResult(m_conn);
    PgResult result(raw);
    if (raw && PQresultStatus(raw) == PGRES_COPY_BOTH) {
        // From here on writes go to libpq's buffer and do not wait for the socket.
        PQsetnonblocking(m_conn, 1);
        return;
    }
    std::string message = raw ? trimmed(PQresultErrorMessage(raw)) : std::string();
    if (message.empty())
        message = error();
    const char *sqlstate = raw ? PQresultErrorField(raw, PG_DIAG_SQLSTATE) : nullptr;
    throw QueryError(message, message, sqlstate ? sqlstate : "");
}

int Connection::socket() const
{
    return m_conn ? PQsocket(m_conn) : -1;
}

bool Connection::readCopyData(const std::function<void(std::string_view)> &message)
{
    if (!PQconsumeInput(m_conn))
        return false;
    for (;;) {
        char *buffer = nullptr;
        // The last argument asks for no waiting: 0 means no whole message is buffered yet, so the
        // caller should wait for the socket to be readable again.
        const int length = PQgetCopyData(m_conn, &buffer, 1);
        if (length == 0)
            return true;
        if (length < 0) {
            if (buffer)
                PQfreemem(buffer);
            return false; // -1: the server ended the stream; -2: error
        }
        // Frees the buffer even when the callback throws. The view dies with it, so the callback
        // must copy what it wants to keep.
        const std::unique_ptr<char, decltype(&PQfreemem)> owned(buffer, &PQfreemem);
        message(std::string_view(buffer, static_cast<std::size_t>(length)));
    }
}

void Connection::sendCopyData(std::string_view message)
{
    if (PQputCopyData(m_conn, message.data(), static_cast<int>(message.size())) == 1)
        PQflush(m_conn);
}

} // namespace vb::db
