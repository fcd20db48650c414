// What every API service shares: the project and one database pool per event loop.
#pragma once

#include "common/project.h"
#include "db/pool.h"
#include "http/server.h"

#include <memory>
#include <vector>

namespace vb {

struct Services {
    Project &project;
    std::vector<std::unique_ptr<db::Pool>> &pools;

    db::Pool &poolFor(const http::Exchange &exchange) const
    {
        return *pools.at(static_cast<std::size_t>(exchange.loopIndex()));
    }
};

// Runs a job for a request on `pool` (from its loop), unless its client has already left when its
// turn comes. A full queue answers 503 at once, where hosted PostgREST would keep the request
// waiting for a connection: it never ran, so the client may send it again after Retry-After.
inline void runOn(db::Pool &pool, const http::ExchangePtr &exchange, std::vector<db::Statement> statements,
                  db::Callback done)
{
    const bool queued =
        pool.run(std::move(statements), std::move(done), [weak = std::weak_ptr<http::Exchange>(exchange)] {
            auto alive = weak.lock();
            return alive && !alive->clientGone();
        });
    if (!queued)
        exchange->reply(http::Response::json(
                            503, R"({"message":"The server is busy; try again after Retry-After seconds."})")
                            .with("retry-after", "1"));
}

inline void runFor(const Services &services, const http::ExchangePtr &exchange,
                   std::vector<db::Statement> statements, db::Callback done)
{
    runOn(services.poolFor(*exchange), exchange, std::move(statements), std::move(done));
}

} // namespace vb
