/*
 * Builds the one-line connection code: compact JSON, base64url behind the fixed prefix, then a
 * check computed over that finished text, prefix included.
 */
#include "common/connection_code.h"

#include "common/jwt.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <stdexcept>

namespace vb {

std::string connectionCode(const ConnectionDetails &details)
{
    // The ordered type keeps url, anon, pin in this order; plain json would sort the keys.
    nlohmann::ordered_json json{{"url", details.url}, {"anon", details.anonKey}};
    if (!details.pin.empty())
        json["pin"] = details.pin;
    std::string code = "vellmoor1-" + jwt::base64url(json.dump());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(code.data(), code.size(), digest, &size, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("cannot hash the connection code");
    const std::string check = jwt::base64url({reinterpret_cast<const char *>(digest), size});
    return code + "-" + check.substr(0, 6);
}

} // namespace vb
