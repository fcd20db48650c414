// One blocking libpq session: for start-up, the admin commands and the change stream's own
// connections. The request paths use the non-blocking Pool instead.
#pragma once

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct pg_conn;
struct pg_result;

namespace vb::db {

// A statement the server refused. what() is libpq's whole message ("ERROR:  ...", with any
// DETAIL), trailing newlines dropped; `primary` is the message proper, as a user reads it.
class QueryError : public std::runtime_error
{
public:
    QueryError(const std::string &message, std::string primaryMessage, std::string state);
    std::string primary;
    std::string sqlstate; // empty when the connection itself failed
};

// Owns one PGresult.
class PgResult
{
public:
    PgResult() = default;
    explicit PgResult(pg_result *result);
    PgResult(PgResult &&other) noexcept;
    PgResult &operator=(PgResult &&other) noexcept;
    PgResult(const PgResult &) = delete;
    PgResult &operator=(const PgResult &) = delete;
    ~PgResult();

    int rows() const;
    int columns() const;
    // The text of a value; "" for SQL null.
    std::string value(int row, int column) const;
    bool isNull(int row, int column) const;
    // The first column of the first row, or "" when there is none.
    std::string scalar() const;

private:
    pg_result *m_result = nullptr;
};

// Owns one PGconn.
class Connection
{
public:
    Connection() = default;
    Connection(Connection &&other) noexcept;
    Connection &operator=(Connection &&other) noexcept;
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    ~Connection();

    // Connects with `conninfo`. While the server answers that it is still starting (or does not
    // answer yet), tries again until `startupWait` has passed. Throws std::runtime_error with
    // libpq's message.
    static Connection open(const std::string &conninfo,
                           std::chrono::milliseconds startupWait = std::chrono::milliseconds(0));

    // Opened and not closed since (whether or not the server is still there).
    explicit operator bool() const { return m_conn != nullptr; }
    // Open and usable: false once the server has gone away.
    bool isOk() const;
    void close();
    // libpq's last error on this connection, trailing newlines dropped ("no connection" when closed).
    std::string error() const;
    // Drops the server's notices instead of printing them on stderr.
    void ignoreNotices();

    // Runs `sql` and waits for its result. With no parameters `sql` may hold several statements
    // (the last one's result is returned); parameters are bound as text to $1, $2, ..., never
    // written into the statement. Throws QueryError when the server refuses it.
    PgResult exec(const std::string &sql, const std::vector<std::string> &params = {});
    // Prepares a statement without parameters once, to run later by `name`.
    void prepare(const std::string &name, const std::string &sql);
    PgResult execPrepared(const std::string &name);

    // Streaming replication (a connection opened with replication=database): sends `command`
    // (START_REPLICATION ...) and switches to COPY BOTH, non-blocking. Throws QueryError with
    // the server's reason when it did not switch.
    void startCopyBoth(const std::string &command);
    int socket() const;
    // Hands each message that has arrived to `message`; false when the stream ended or failed.
    bool readCopyData(const std::function<void(std::string_view)> &message);
    // Queues one message to the server and flushes what the socket takes.
    void sendCopyData(std::string_view message);

private:
    explicit Connection(pg_conn *conn);
    PgResult checked(pg_result *result);

    pg_conn *m_conn = nullptr;
};

} // namespace vb::db
