// The front door, as the hosted API gateway behaves: API key check, CORS, and the
// routing of /auth/v1, /rest/v1, /storage/v1 and /realtime/v1 to their services.
#pragma once

#include "auth/auth_service.h"
#include "common/services.h"

namespace vb {

class Gateway
{
public:
    Gateway(Services services, AuthService &auth) : m_services(services), m_auth(auth) {}

    std::size_t bodyLimit(const http::Request &head) const;
    void handle(http::ExchangePtr exchange);

private:
    bool hasValidApiKey(http::Exchange &exchange) const;

    Services m_services;
    AuthService &m_auth;
};

} // namespace vb
