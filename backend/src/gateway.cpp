/*
 * Routes each request by path prefix to the service registered for it, after checking the API key
 * where the route asks for one. The body limit and an early refusal can be worked out from the
 * head alone; handle() repeats the route lookup and the key check for the request it is given.
 * Both paths share routeFor() and keyRefusal(), so they agree on the route and on the key's
 * answer.
 */
#include "gateway.h"

namespace vb {

namespace {

constexpr std::size_t kDefaultBodyLimit = std::size_t{1024} * 1024;
constexpr std::string_view kAllowedHeaders =
    "authorization, apikey, content-type, x-client-info, x-supabase-api-version, prefer, accept-profile, "
    "content-profile, range, x-upsert, cache-control, x-metadata";

// Every answer carries the CORS headers the hosted gateway adds.
http::Response &allowAnyOrigin(http::Response &response)
{
    return response.with("access-control-allow-origin", "*");
}

// Stands between a service and the real exchange so that whatever the service replies, however
// late, gets the CORS header. The other calls are forwarded unchanged.
class GatewayExchange final : public http::Exchange
{
public:
    explicit GatewayExchange(http::ExchangePtr inner) : m_inner(std::move(inner)) {}
    const http::Request &request() const override { return m_inner->request(); }
    void reply(http::Response response) override { m_inner->reply(std::move(allowAnyOrigin(response))); }
    bool clientGone() const override { return m_inner->clientGone(); }
    int loopIndex() const override { return m_inner->loopIndex(); }
    void acceptWebSocket(std::shared_ptr<http::WebSocketHandler> handler) override
    {
        m_inner->acceptWebSocket(std::move(handler));
    }

private:
    http::ExchangePtr m_inner;
};

} // namespace

void Gateway::add(GatewayRoute route)
{
    m_routes.push_back(std::move(route));
}

// The first match in the order of add() wins, so of two nested prefixes the longer must be added
// first. The pointer leads into m_routes, and a later add() may invalidate it.
const GatewayRoute *Gateway::routeFor(std::string_view path) const
{
    for (const auto &route : m_routes) {
        // "/auth/v1" matches "/auth/v1" and "/auth/v1/…", never "/auth/v1x".
        if (path.substr(0, route.prefix.size()) == route.prefix &&
            (path.size() == route.prefix.size() || path[route.prefix.size()] == '/'))
            return &route;
    }
    return nullptr;
}

std::size_t Gateway::bodyLimit(const http::Request &head) const
{
    const auto *route = routeFor(head.path);
    // Calling an empty std::function throws, so it is tested first. A path with no route gets the
    // default limit too.
    return route && route->bodyLimit ? route->bodyLimit(head) : kDefaultBodyLimit;
}

std::optional<http::Response> Gateway::keyRefusal(const http::Request &request) const
{
    switch (auth::checkApiKey(request, m_project.jwtSecret, jwt::nowSeconds())) {
    case auth::ApiKeyStatus::Valid:
        return std::nullopt;
    case auth::ApiKeyStatus::Missing:
        return http::Response::json(
            401,
            R"({"message":"No API key found in request","hint":"No `apikey` request header or url param was found."})");
    case auth::ApiKeyStatus::Invalid:
        break;
    }
    return http::Response::json(
        401,
        R"({"message":"Invalid API key","hint":"Double check your Supabase `anon` or `service_role` API key."})");
}

bool Gateway::admit(http::Exchange &exchange) const
{
    if (auto refusal = keyRefusal(exchange.request())) {
        exchange.reply(std::move(*refusal));
        return false;
    }
    return true;
}

// The answer is the one the request would get once its body was in; but where the hosted service
// may read the body first and keep the connection, here none of it is read and the connection
// closes after the answer (one of the README's differences from the hosted service).
std::optional<http::Response> Gateway::refuseEarly(const http::Request &head) const
{
    if (head.method == "OPTIONS")
        return std::nullopt; // a preflight carries no key
    const auto *route = routeFor(head.path);
    if (!route)
        return std::nullopt;
    auto refusal = route->requiresApiKey ? keyRefusal(head) : std::nullopt;
    if (!refusal && route->refuseEarly)
        refusal = route->refuseEarly(head);
    // This answer is returned to the caller instead of passing through GatewayExchange::reply(),
    // so the header has to be added here.
    if (refusal)
        allowAnyOrigin(*refusal);
    return refusal;
}

void Gateway::handle(http::ExchangePtr raw)
{
    auto exchange = std::make_shared<GatewayExchange>(std::move(raw));
    const auto &request = exchange->request();
    // Answered before the route lookup and the key check: a browser sends its preflight without
    // the key, and a 401 would keep it from sending the real request.
    if (request.method == "OPTIONS") {
        auto response = http::Response::empty(204);
        response.with("access-control-allow-methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS, HEAD")
            .with("access-control-allow-headers", std::string(kAllowedHeaders))
            .with("access-control-max-age", "3600");
        return exchange->reply(std::move(response));
    }

    const auto *route = routeFor(request.path);
    if (!route)
        return exchange->reply(
            http::Response::json(404, R"({"message":"no Route matched with those values"})"));
    // When admit() returns false it has already replied, so the request must go no further.
    if (route->requiresApiKey && !admit(*exchange))
        return;
    // For the prefix "/auth/v1", the path "/auth/v1/token" reaches the service as "/token" and
    // "/auth/v1" as an empty view. The view points into the request's path, so it is valid only
    // while the exchange lives.
    route->handle(exchange, std::string_view(request.path).substr(route->prefix.size()));
}

} // namespace vb
