#include "gateway.h"

#include "common/jwt.h"

#include <nlohmann/json.hpp>

namespace vb {

namespace {

constexpr std::size_t kDefaultBodyLimit = 1024 * 1024;
constexpr std::string_view kAllowedHeaders =
    "authorization, apikey, content-type, x-client-info, x-supabase-api-version, prefer, accept-profile, "
    "content-profile, range, x-upsert, cache-control, x-metadata";

// Every answer carries the CORS headers the hosted gateway adds.
class GatewayExchange final : public http::Exchange
{
public:
    explicit GatewayExchange(http::ExchangePtr inner) : m_inner(std::move(inner)) {}
    const http::Request &request() const override { return m_inner->request(); }
    void reply(http::Response response) override
    {
        response.with("access-control-allow-origin", "*");
        m_inner->reply(std::move(response));
    }
    bool clientGone() const override { return m_inner->clientGone(); }
    int loopIndex() const override { return m_inner->loopIndex(); }
    void acceptWebSocket(std::shared_ptr<http::WebSocketHandler> handler) override
    {
        m_inner->acceptWebSocket(std::move(handler));
    }

private:
    http::ExchangePtr m_inner;
};

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

std::size_t Gateway::bodyLimit(const http::Request &) const
{
    return kDefaultBodyLimit;
}

bool Gateway::hasValidApiKey(http::Exchange &exchange) const
{
    const auto &request = exchange.request();
    std::optional<std::string> key;
    if (const auto *header = request.header("apikey"))
        key = *header;
    else
        key = request.queryParam("apikey");
    if (!key) {
        exchange.reply(http::Response::json(
            401,
            R"({"message":"No API key found in request","hint":"No `apikey` request header or url param was found."})"));
        return false;
    }
    const auto verified = jwt::verify(*key, m_services.project.jwtSecret, jwt::nowSeconds());
    std::string role;
    if (verified.failure == jwt::Failure::None) {
        const auto claims = nlohmann::json::parse(verified.claimsJson);
        if (claims.contains("role") && claims["role"].is_string())
            role = claims["role"].get<std::string>();
    }
    if (role != "anon" && role != "service_role") {
        exchange.reply(http::Response::json(
            401,
            R"({"message":"Invalid API key","hint":"Double check your Supabase `anon` or `service_role` API key."})"));
        return false;
    }
    return true;
}

void Gateway::handle(http::ExchangePtr raw)
{
    auto exchange = std::make_shared<GatewayExchange>(std::move(raw));
    const auto &request = exchange->request();
    if (request.method == "OPTIONS") {
        auto response = http::Response::empty(204);
        response.with("access-control-allow-methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS, HEAD")
            .with("access-control-allow-headers", std::string(kAllowedHeaders))
            .with("access-control-max-age", "3600");
        return exchange->reply(std::move(response));
    }

    constexpr std::string_view authPrefix = "/auth/v1";
    if (startsWith(request.path, authPrefix)) {
        if (!hasValidApiKey(*exchange))
            return;
        return m_auth.handle(exchange, std::string_view(request.path).substr(authPrefix.size()));
    }
    exchange->reply(http::Response::json(404, R"({"message":"no Route matched with those values"})"));
}

} // namespace vb
