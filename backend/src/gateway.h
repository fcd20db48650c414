// The front door, as the hosted API gateway behaves: API key check, CORS, and the
// routing of each path prefix (/auth/v1, /rest/v1, ...) to its service.
#pragma once

#include "auth/caller.h"
#include "common/project.h"
#include "http/server.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vb {

struct GatewayRoute {
    std::string prefix;         // e.g. "/auth/v1"; the service sees the rest of the path
    bool requiresApiKey = true; // false: the service checks access itself (signed URLs)
    std::function<std::size_t(const http::Request &head)> bodyLimit; // empty: the 1 MiB default
    std::function<void(const http::ExchangePtr &exchange, std::string_view route)> handle;
    // The service's answer to a request's head alone, when that refuses it; empty: none.
    std::function<std::optional<http::Response>(const http::Request &head)> refuseEarly;
};

class Gateway final : public auth::ApiKeyGate
{
public:
    explicit Gateway(const Project &project) : m_project(project) {}

    void add(GatewayRoute route);
    std::size_t bodyLimit(const http::Request &head) const;
    // For the HTTP layer: the answer to a request its head already refuses, before any of the
    // body is read: the key where the route requires one, then the route's own check.
    std::optional<http::Response> refuseEarly(const http::Request &head) const;
    void handle(http::ExchangePtr exchange);
    // The project's anon or service_role key in `apikey`; otherwise answers 401 and
    // returns false. For routes that check the key themselves on some of their paths.
    bool admit(http::Exchange &exchange) const override;

private:
    const GatewayRoute *routeFor(std::string_view path) const;
    // The gateway's answer to a request without the project's anon or service_role key.
    std::optional<http::Response> keyRefusal(const http::Request &request) const;

    const Project &m_project;
    std::vector<GatewayRoute> m_routes;
};

} // namespace vb
