// The database roles an API caller may act as, by the names tokens carry.
#pragma once

#include <optional>
#include <string_view>

namespace vb::auth {

// Every other role claim is refused. The values index per-role tables.
enum class Role { Anon = 0, Authenticated = 1, ServiceRole = 2 };
constexpr int kRoleCount = 3;

constexpr const char *roleName(Role role)
{
    switch (role) {
    case Role::Anon:
        return "anon";
    case Role::Authenticated:
        return "authenticated";
    case Role::ServiceRole:
        return "service_role";
    }
    return "anon";
}

constexpr std::optional<Role> parseRole(std::string_view name)
{
    for (Role candidate : {Role::Anon, Role::Authenticated, Role::ServiceRole})
        if (name == roleName(candidate))
            return candidate;
    return std::nullopt;
}

} // namespace vb::auth
