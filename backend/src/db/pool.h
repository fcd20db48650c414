// A few non-blocking libpq connections as the API login role: each job is one pipeline
// of prepared statements, sent in one round trip and run as one implicit transaction.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace vb::db {

using Value = std::optional<std::string>; // text format; nullopt is SQL null

struct Statement {
    std::string sql;
    std::vector<Value> params;
};

struct Error {
    std::string sqlstate; // empty when the statement was skipped after an earlier error
    std::string message;
    std::string detail;
    std::string hint;
};

struct Result {
    std::optional<Error> error;
    std::vector<std::string> columns;
    std::vector<std::vector<Value>> rows;
    std::string commandTag;

    // The only value of a one-row, one-column result (a function's return value).
    const Value &scalar() const;
};

struct Outcome {
    std::vector<Result> results;       // one per statement, in order
    std::optional<std::string> failed; // the connection failed: nothing is known of the job

    // The first statement error, if any: the whole job was rolled back.
    const Error *firstError() const;
};

using Callback = std::function<void(Outcome)>;

class Pool
{
public:
    // Connects `size` sessions with `conninfo`; throws std::runtime_error when it cannot.
    // At most `queueLimit` jobs wait for a free session.
    Pool(boost::asio::io_context &loop, std::string conninfo, int size, std::size_t queueLimit);
    ~Pool();
    Pool(const Pool &) = delete;
    Pool &operator=(const Pool &) = delete;

    // Runs the statements as one transaction; `done` is called on the pool's loop.
    // `stillWanted` is asked just before a queued job is sent: false drops it unanswered.
    // Returns false, and never calls `done`, when the queue is full: nothing was sent.
    // Only the pool's loop may call it.
    bool run(std::vector<Statement> statements, Callback done, std::function<bool()> stillWanted = {});

    // Runs `task` on the pool's loop: how work from another thread reaches run().
    void post(std::function<void()> task);

private:
    class Connection;
    struct Job {
        std::vector<Statement> statements;
        Callback done;
        std::function<bool()> stillWanted;
    };
    void dispatch();
    Connection *idleConnection() const;

    boost::asio::io_context &m_loop;
    std::string m_conninfo;
    std::vector<std::unique_ptr<Connection>> m_connections;
    std::deque<Job> m_queue;
    std::size_t m_queueLimit;
};

} // namespace vb::db
