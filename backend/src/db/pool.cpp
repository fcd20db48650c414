/*
 * Runs jobs, each a list of statements, over a fixed number of database sessions driven by one
 * asio loop. run() gives a job to an idle session or queues it; the session sends the whole job as
 * one libpq pipeline, waits on the socket, collects results in sending order and calls the job's
 * callback. Becoming idle then posts a dispatch() if jobs are waiting. Nothing is locked, so the
 * pool must be used from its loop's thread. A session that fails is closed and reconnects when its
 * next job starts.
 */
#include "db/pool.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <libpq-fe.h>
#include <stdexcept>
#include <unordered_map>

namespace vb::db {

namespace asio = boost::asio;

const Value &Result::scalar() const
{
    static const Value none;
    // Anything but exactly one row of one column gives the shared empty value. Otherwise the
    // reference points into this Result and lives no longer than it.
    return rows.size() == 1 && rows[0].size() == 1 ? rows[0][0] : none;
}

const Error *Outcome::firstError() const
{
    // Statements skipped after a failure carry an empty sqlstate, so the first pass looks for the
    // server's own error and the second settles for what is left.
    for (const auto &result : results)
        if (result.error && !result.error->sqlstate.empty())
            return &*result.error;
    for (const auto &result : results)
        if (result.error)
            return &*result.error;
    return nullptr;
}

namespace {

constexpr std::size_t kMaxPreparedStatements = 500;

std::string fieldOf(const PGresult *result, int field)
{
    const char *value = PQresultErrorField(result, field);
    return value ? value : "";
}

Error errorOf(const PGresult *result)
{
    Error error{fieldOf(result, PG_DIAG_SQLSTATE), fieldOf(result, PG_DIAG_MESSAGE_PRIMARY),
                fieldOf(result, PG_DIAG_MESSAGE_DETAIL), fieldOf(result, PG_DIAG_MESSAGE_HINT)};
    // Errors raised by libpq itself may lack the separate fields, so the whole text is used.
    if (error.message.empty())
        error.message = PQresultErrorMessage(result);
    return error;
}

Result resultOf(const PGresult *pg)
{
    Result result;
    const int columns = PQnfields(pg), rows = PQntuples(pg);
    result.columns.reserve(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c)
        result.columns.emplace_back(PQfname(pg, c));
    result.rows.resize(static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r) {
        auto &row = result.rows[static_cast<std::size_t>(r)];
        row.reserve(static_cast<std::size_t>(columns));
        // Keeps SQL null, an empty Value, apart from an empty string, which PQgetvalue alone would
        // not distinguish.
        for (int c = 0; c < columns; ++c)
            row.push_back(PQgetisnull(pg, r, c)
                              ? Value{}
                              : Value{std::string(PQgetvalue(pg, r, c),
                                                  static_cast<std::size_t>(PQgetlength(pg, r, c)))});
    }
    result.commandTag = PQcmdStatus(const_cast<PGresult *>(pg));
    return result;
}

} // namespace

// One session in pipeline mode. It runs one job at a time; statements are prepared on
// first use and kept by their text, so later jobs send only Bind/Execute.
class Pool::Connection
{
public:
    Connection(asio::io_context &loop, const std::string &conninfo, std::function<void()> onIdle)
        : m_loop(loop), m_conninfo(conninfo), m_onIdle(std::move(onIdle))
    {
        connect();
    }

    ~Connection() { disconnect(); }

    bool busy() const { return m_job.has_value(); }

    void start(Job job)
    {
        // The job is stored before anything can fail, because finishWithFailure takes the callback
        // from m_job.
        m_job = std::move(job);
        m_outcome = Outcome{};
        m_expected.clear();
        // The session is null after a failure or after finish() dropped a full statement cache; it
        // is opened again only now, when there is work for it.
        if (!m_conn && !tryReconnect())
            return finishWithFailure("database connection lost");
        for (const auto &statement : m_job->statements) {
            std::string name = knownName(statement.sql);
            if (name.empty()) {
                name = "s" + std::to_string(++m_statementCounter);
                if (!PQsendPrepare(m_conn, name.c_str(), statement.sql.c_str(), 0, nullptr))
                    return finishWithFailure(PQerrorMessage(m_conn));
                // Replies come back in sending order, so the slots record what each one answers. A
                // new statement A followed by a known B gives three slots: prepare A, run A, run
                // B.
                m_expected.push_back(Slot{true, statement.sql, name});
                // Lets a text that occurs twice in one job be prepared once: the second finds the
                // name here, before the server has confirmed it.
                m_pendingNames[statement.sql] = name;
            }
            std::vector<const char *> values;
            values.reserve(statement.params.size());
            // The pointers lead into m_job's parameters and libpq copies the values while sending;
            // a null pointer is sent as SQL null.
            for (const auto &param : statement.params)
                values.push_back(param ? param->c_str() : nullptr);
            if (!PQsendQueryPrepared(m_conn, name.c_str(), static_cast<int>(values.size()), values.data(),
                                     nullptr, nullptr, 0))
                return finishWithFailure(PQerrorMessage(m_conn));
            m_expected.push_back(Slot{false, statement.sql, name});
        }
        // The sync ends the job. After an error the server skips everything up to it, and its
        // reply tells collect() that no more results follow.
        if (!PQpipelineSync(m_conn))
            return finishWithFailure(PQerrorMessage(m_conn));
        flush();
    }

private:
    struct Slot {
        bool prepare;
        std::string sql;
        std::string name;
    };

    std::string knownName(const std::string &sql) const
    {
        if (auto it = m_prepared.find(sql); it != m_prepared.end())
            return it->second;
        if (auto it = m_pendingNames.find(sql); it != m_pendingNames.end())
            return it->second;
        return {};
    }

    void connect()
    {
        m_conn = PQconnectdb(m_conninfo.c_str());
        if (PQstatus(m_conn) != CONNECTION_OK) {
            std::string message = PQerrorMessage(m_conn);
            PQfinish(m_conn);
            m_conn = nullptr;
            throw std::runtime_error("cannot connect to the database: " + message);
        }
        // Non-blocking mode makes PQflush return with data still unsent instead of waiting, which
        // flush() relies on.
        if (PQsetnonblocking(m_conn, 1) != 0 || !PQenterPipelineMode(m_conn))
            throw std::runtime_error("cannot enter pipeline mode: " + std::string(PQerrorMessage(m_conn)));
        m_socket.emplace(m_loop, PQsocket(m_conn));
    }

    bool tryReconnect()
    {
        disconnect();
        try {
            connect();
            return true;
        } catch (const std::exception &) {
            // connect() can throw with the session still open, when the switch to pipeline mode
            // fails; closing it makes m_conn null again.
            disconnect();
            return false;
        }
    }

    void disconnect()
    {
        // The wrapper must let go of the descriptor before PQfinish closes it, or it would be
        // closed twice.
        if (m_socket) {
            boost::system::error_code ignored;
            m_socket->cancel(ignored); // a destructor calls this: it must not throw
            m_socket->release();       // libpq owns the descriptor
            m_socket.reset();
        }
        if (m_conn)
            PQfinish(m_conn);
        m_conn = nullptr;
        // Prepared statements live in the server's session, so their names mean nothing to the
        // next connection.
        m_prepared.clear();
        m_pendingNames.clear();
    }

    void flush()
    {
        const int state = PQflush(m_conn);
        if (state < 0)
            return finishWithFailure(PQerrorMessage(m_conn));
        // A result of 1 means the socket took only part of the data; the rest is sent once it is
        // writable. Each handler sets up at most one further wait, so a job has one outstanding at
        // a time.
        if (state == 1) {
            m_socket->async_wait(asio::posix::stream_descriptor::wait_write,
                                 [this](const boost::system::error_code &ec) {
                                     if (ec)
                                         return finishWithFailure(ec.message());
                                     flush();
                                 });
            return;
        }
        awaitResults();
    }

    void awaitResults()
    {
        m_socket->async_wait(asio::posix::stream_descriptor::wait_read,
                             [this](const boost::system::error_code &ec) {
                                 if (ec)
                                     return finishWithFailure(ec.message());
                                 // A readable socket may bring only part of a reply. libpq buffers
                                 // it, collect() takes the results that are complete, and the wait
                                 // is repeated until the sync arrives.
                                 if (!PQconsumeInput(m_conn))
                                     return finishWithFailure(PQerrorMessage(m_conn));
                                 if (collect())
                                     return finish();
                                 awaitResults();
                             });
    }

    // Takes every result that is complete; true once the pipeline's sync has arrived.
    bool collect()
    {
        // PQgetResult would block while libpq is busy, so it is called only when an answer is
        // ready.
        while (!PQisBusy(m_conn)) {
            PGresult *pg = PQgetResult(m_conn);
            if (!pg)
                continue; // end of one statement's results
            const auto status = PQresultStatus(pg);
            if (status == PGRES_PIPELINE_SYNC) {
                PQclear(pg);
                return true;
            }
            take(pg, status);
            PQclear(pg);
        }
        return false;
    }

    void take(PGresult *pg, ExecStatusType status)
    {
        if (m_next >= m_expected.size())
            return;
        const Slot &slot = m_expected[m_next++];
        const bool failed = status == PGRES_FATAL_ERROR;
        if (slot.prepare) {
            auto pending = m_pendingNames.find(slot.sql);
            if (!failed && pending != m_pendingNames.end())
                m_prepared[slot.sql] = slot.name;
            if (pending != m_pendingNames.end())
                m_pendingNames.erase(pending);
            if (failed)
                m_prepareError = errorOf(pg);
            return;
        }
        // Each run slot adds one entry and prepare slots add none, so the results line up with the
        // job's statements.
        Result result;
        if (failed) {
            result.error = errorOf(pg);
        } else if (status == PGRES_PIPELINE_ABORTED) {
            // When a prepare fails, its own run comes back merely as aborted. It is given the
            // saved prepare error, and clearing that leaves later statements marked as skipped:
            // for a misspelt statement followed by a good one, the first entry holds the syntax
            // error and the second "skipped after an earlier error".
            result.error =
                m_prepareError ? m_prepareError : Error{"", "skipped after an earlier error", "", ""};
            m_prepareError.reset();
        } else {
            result = resultOf(pg);
        }
        m_outcome.results.push_back(std::move(result));
    }

    void finish()
    {
        // start() does not reset the position, so both ways of ending a job must.
        m_next = 0;
        m_prepareError.reset();
        // Statement texts vary with each request's filters and columns: past a bound,
        // start afresh rather than let the server-side cache grow without end.
        if (m_prepared.size() > kMaxPreparedStatements)
            disconnect();
        // The job is moved out and m_job emptied before the callback runs, so busy() is already
        // false and a callback that calls run() can get this same session.
        Job job = std::move(*m_job);
        m_job.reset();
        job.done(std::move(m_outcome));
        m_onIdle();
    }

    void finishWithFailure(std::string reason)
    {
        // The session's state is unknown now: start over with a fresh connection.
        disconnect();
        m_next = 0;
        m_prepareError.reset();
        Job job = std::move(*m_job);
        m_job.reset();
        // Results gathered before the failure are dropped: the caller gets the reason and no
        // results.
        Outcome outcome;
        outcome.failed = std::move(reason);
        // Report from the loop: failures can happen inside start(), deep in the caller.
        asio::post(m_loop, [done = std::move(job.done), outcome = std::move(outcome)]() mutable {
            done(std::move(outcome));
        });
        m_onIdle();
    }

    asio::io_context &m_loop;
    std::string m_conninfo;
    std::function<void()> m_onIdle;
    PGconn *m_conn = nullptr;
    std::optional<asio::posix::stream_descriptor> m_socket;
    // Maps statement text to its name in the current server session.
    std::unordered_map<std::string, std::string> m_prepared;
    std::unordered_map<std::string, std::string> m_pendingNames;
    std::optional<Job> m_job;
    std::vector<Slot> m_expected;
    // Index in m_expected of the slot that the next result answers.
    std::size_t m_next = 0;
    // Error of a failed prepare, held until the run that depended on it is reported.
    std::optional<Error> m_prepareError;
    Outcome m_outcome;
    unsigned m_statementCounter = 0;
};

Pool::Pool(asio::io_context &loop, std::string conninfo, int size, std::size_t queueLimit)
    : m_loop(loop), m_conninfo(std::move(conninfo)), m_queueLimit(queueLimit)
{
    // Sessions are opened here one after another, each waiting for the server; if one cannot
    // connect, the exception ends the construction of the pool.
    for (int i = 0; i < size; ++i)
        m_connections.push_back(std::make_unique<Connection>(loop, m_conninfo, [this] {
            // Posted, not called, because this runs inside a session's own finishing code,
            // possibly within start() or dispatch() itself.
            if (!m_queue.empty())
                asio::post(m_loop, [this] { dispatch(); });
        }));
}

Pool::~Pool() = default;

bool Pool::run(std::vector<Statement> statements, Callback done, std::function<bool()> stillWanted)
{
    // libpq sends parameters as C strings: a NUL would silently cut a value short, and
    // "a\0b" would then match "a". PostgreSQL text cannot hold NUL; refuse as it would.
    for (const auto &statement : statements)
        for (const auto &param : statement.params)
            if (param && param->find('\0') != std::string::npos) {
                // Every statement gets the same error, so the results have the length the caller
                // expects. The job counts as accepted and is answered from the loop, not from
                // inside this call.
                Outcome refused;
                refused.results.assign(
                    statements.size(),
                    Result{Error{"22021", "invalid byte sequence for encoding \"UTF8\": 0x00"}});
                asio::post(m_loop, [done = std::move(done), refused = std::move(refused)]() mutable {
                    done(std::move(refused));
                });
                return true;
            }
    // A job that need not wait is sent at once: its client asked a moment ago, and asking
    // the socket whether it is still there would cost a system call on every request.
    if (Connection *idle = m_queue.empty() ? idleConnection() : nullptr) {
        idle->start(Job{std::move(statements), std::move(done), {}});
        return true;
    }
    // False means the job was not taken and its callback will not be called. With a limit of 2000,
    // a job that finds 2000 waiting is refused.
    if (m_queue.size() >= m_queueLimit)
        return false;
    m_queue.push_back(Job{std::move(statements), std::move(done), std::move(stillWanted)});
    // A session may already be idle while its posted dispatch() has yet to run; this call then
    // starts the oldest job without waiting for that.
    dispatch();
    return true;
}

void Pool::post(std::function<void()> task)
{
    asio::post(m_loop, std::move(task));
}

Pool::Connection *Pool::idleConnection() const
{
    // The search starts at the front each time, so light load stays on the first sessions, which
    // are likeliest to have the statements prepared.
    for (const auto &connection : m_connections)
        if (!connection->busy())
            return connection.get();
    return nullptr;
}

void Pool::dispatch()
{
    while (!m_queue.empty()) {
        Connection *idle = idleConnection();
        if (!idle)
            return;
        Job job = std::move(m_queue.front());
        m_queue.pop_front();
        // A job no longer wanted is dropped without its callback being called and takes no
        // session; an empty stillWanted means the job always runs.
        if (job.stillWanted && !job.stillWanted())
            continue;
        idle->start(std::move(job));
    }
}

} // namespace vb::db
