// /rest/v1: the PostgREST subset the app and its tests use. Each request is one
// transaction as the caller's role with its claims set, so row-level security decides.
#pragma once

#include "api/services.h"
#include "auth/caller.h"
#include "rest/catalog.h"

#include <atomic>
#include <chrono>
#include <string_view>

namespace vb::rest {

struct ApiError;
struct Preferences;

class RestService
{
public:
    explicit RestService(Services services) : m_services(services) {}

    void setCatalog(std::shared_ptr<const Catalog> catalog) { m_catalog.set(std::move(catalog)); }
    void handle(const http::ExchangePtr &exchange, std::string_view route);

private:
    using Caller = auth::Caller;

    void dispatch(const http::ExchangePtr &exchange, const std::string &route, const Caller &caller,
                  bool catalogRefreshed);
    void read(const http::ExchangePtr &exchange, const Table &table, const Caller &caller);
    void insert(const http::ExchangePtr &exchange, const Table &table, const Caller &caller);
    void updateOrDelete(const http::ExchangePtr &exchange, const Table &table, const Caller &caller);
    void call(const http::ExchangePtr &exchange, const std::string &name, const Caller &caller,
              bool catalogRefreshed);

    // Runs `main` after the per-request settings and answers through `answer`.
    void run(const http::ExchangePtr &exchange, const Caller &caller, db::Statement main,
             std::function<http::Response(const db::Result &)> answer, bool singleGuard = false);
    // Reloads the catalog (at most once a second) and dispatches the request again.
    bool refreshCatalogAndRetry(const http::ExchangePtr &exchange, const std::string &route,
                                const Caller &caller);

    Services m_services;
    CatalogHolder m_catalog;
    std::atomic<std::int64_t> m_lastRefreshMs{0};
};

} // namespace vb::rest
