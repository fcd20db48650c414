#include "admin/parish_commands.h"

#include "admin/commands.h"
#include "admin/database.h"

#include <charconv>
#include <iostream>

namespace vb {

namespace {

// Sets one column of an account's profile, creating the profile of an account made before
// the schema existed. `column` is one of this file's own names; the value is bound.
void setProfileColumn(AdminDatabase &database, const std::string &id, const char *column,
                      const std::string &value)
{
    database.scalar(std::string("insert into public.profiles (id, ") + column + ") values ($1::uuid, $2) " +
                        "on conflict (id) do update set " + column + " = excluded." + column,
                    {id, value});
}

// Marks an account through its profile.
int markProfile(const Options &options, const std::string &email, const char *column, const char *value)
{
    AdminDatabase database(options, /*keepRunning=*/false);
    const std::string id =
        database.scalar("select id::text from auth.users where lower(email) = lower($1)", {email});
    if (id.empty()) {
        std::cerr << "vellmoor-backend: no account has the address " << email << std::endl;
        return 1;
    }
    setProfileColumn(database, id, column, value);
    std::cout << email << ": " << column << " = " << value << "\n";
    return 0;
}

// user add, with the profile's full name when --name gives one.
int addMember(const Options &options)
{
    if (!options.fullName)
        return addUser(options);
    const std::string &name = *options.fullName;
    if (name.find_first_not_of(" \t\r\n") == std::string::npos)
        throw std::invalid_argument("--name needs the member's full name; it cannot be empty");
    const int status = addUser(options, [&name](AdminDatabase &database, const std::string &id) {
        setProfileColumn(database, id, "full_name", name);
    });
    if (status == 0)
        std::cout << "name: " << name << "\n";
    return status;
}

// Prints `label: value`; an empty value means the schema lacks the row (`missing` names it).
int printValue(const char *label, const std::string &value, const char *missing)
{
    if (value.empty()) {
        std::cerr << "vellmoor-backend: " << missing << " not set up (is the schema applied?)" << std::endl;
        return 1;
    }
    std::cout << label << ": " << value << "\n";
    return 0;
}

} // namespace

int userCommand(const Options &options)
{
    const std::string verb = options.args.empty() ? "" : options.args[0];
    if (verb == "add")
        return addMember(options);
    if (options.fullName)
        throw std::invalid_argument("--name goes with user add only; a member changes it on their profile");
    if (options.args.size() != 2 || (verb != "grant-staff" && verb != "make-admin"))
        throw std::invalid_argument(
            "usage: vellmoor-backend user add|grant-staff|make-admin EMAIL --data DIR");
    return verb == "grant-staff" ? markProfile(options, options.args[1], "permission", "granted")
                                 : markProfile(options, options.args[1], "admin", "admin");
}

int fundsCommand(const Options &options)
{
    long long amount = 0;
    const std::string text = options.args.size() == 2 ? options.args[1] : "";
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), amount);
    if (options.args.size() != 2 || options.args[0] != "set" || text.empty() || error != std::errc() ||
        end != text.data() + text.size())
        throw std::invalid_argument("usage: vellmoor-backend funds set AMOUNT --data DIR (whole pesos)");

    AdminDatabase database(options, /*keepRunning=*/false);
    // The ledger records the difference, so its amounts keep adding up to the total.
    const std::string total = database.scalar(R"sql(
        with current as (select total_funds from public.funds where id = 1 for update),
             changed as (update public.funds set total_funds = $1::bigint where id = 1 returning total_funds),
             recorded as (insert into public.church_funds_ledger (kind, amount, balance_after, reference)
                          select 'set', $1::bigint - current.total_funds, $1::bigint, 'admin command'
                            from current returning balance_after)
        select balance_after::text from recorded)sql",
                                              {text});
    return printValue("church funds", total, "the church funds are");
}

int parishTimeZoneCommand(const Options &options)
{
    if (options.args.size() > 1)
        throw std::invalid_argument(
            "usage: vellmoor-backend parish-time-zone [ZONE] --data DIR (a name such as Asia/Manila)");

    AdminDatabase database(options, /*keepRunning=*/false);
    // The database checks the name and keeps it as PostgreSQL spells it; a running server writes
    // its next times in the new zone.
    const std::string zone =
        options.args.empty()
            ? database.scalar("select time_zone from public.parish_settings where id = 1")
            : database.scalar(
                  "update public.parish_settings set time_zone = $1 where id = 1 returning time_zone",
                  {options.args[0]});
    return printValue("parish time zone", zone, "the parish settings are");
}

} // namespace vb
