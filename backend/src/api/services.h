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

// Runs a job for a request, unless its client has already left when its turn comes.
inline void runFor(const Services &services, const http::ExchangePtr &exchange,
                   std::vector<db::Statement> statements, db::Callback done)
{
    services.poolFor(*exchange).run(std::move(statements), std::move(done),
                                    [weak = std::weak_ptr<http::Exchange>(exchange)] {
                                        auto alive = weak.lock();
                                        return alive && !alive->clientGone();
                                    });
}

} // namespace vb
