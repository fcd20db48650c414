#include "admin/parish_commands.h"

#include "admin/commands.h"
#include "admin/database.h"

#include <array>
#include <charconv>
#include <csignal>
#include <iostream>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <optional>
#include <signal.h>
#include <string_view>
#include <termios.h>
#include <unistd.h>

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

// The id of the account with the address, or nullopt after saying that none has it.
std::optional<std::string> accountId(AdminDatabase &database, const std::string &email)
{
    std::string id = database.scalar(
        "select id::text from auth.users where lower(email) = lower($1) and deleted_at is null", {email});
    if (!id.empty())
        return id;
    std::cerr << "vellmoor-backend: no account has the address " << email << "; nothing was changed"
              << std::endl;
    return std::nullopt;
}

// Marks an account through its profile.
int markProfile(const Options &options, const std::string &email, const char *column, const char *value)
{
    AdminDatabase database(options, /*keepRunning=*/false);
    const auto id = accountId(database, email);
    if (!id)
        return 1;
    setProfileColumn(database, *id, column, value);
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

// The server's rules for a password: bcrypt reads no further than 72 bytes.
constexpr std::size_t kMinPasswordLength = 6;
constexpr std::size_t kMaxPasswordLength = 72;
// 20 of 56 characters: about 116 bits.
constexpr std::size_t kGeneratedLength = 20;
// Letters and digits that cannot be taken for one another when read out or copied by hand:
// no 0, O, o, 1, l or I.
constexpr std::string_view kPasswordAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789";

std::string generatedPassword()
{
    // Bytes at or above the largest multiple of the alphabet's size are dropped, so that every
    // character is equally likely.
    constexpr std::size_t kUsable = 256 - 256 % kPasswordAlphabet.size();
    std::string password;
    std::array<unsigned char, 64> bytes{};
    while (password.size() < kGeneratedLength) {
        if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
            throw std::runtime_error("the random source failed; nothing was changed");
        for (const unsigned char byte : bytes)
            if (byte < kUsable && password.size() < kGeneratedLength)
                password += kPasswordAlphabet[byte % kPasswordAlphabet.size()];
    }
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return password;
}

// Keeps what is typed on the terminal off its screen while it lives.
class EchoOff
{
public:
    EchoOff()
    {
        if (::tcgetattr(STDIN_FILENO, &s_saved) != 0)
            return;
        termios quiet = s_saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // Ctrl+C at the prompt ends the command; the terminal gets its echo back first.
        struct sigaction restoring {
        };
        restoring.sa_handler = &EchoOff::restoreAndDie;
        ::sigemptyset(&restoring.sa_mask);
        ::sigaction(SIGINT, &restoring, &m_oldInt);
        ::sigaction(SIGTERM, &restoring, &m_oldTerm);
        m_installed = true;
        m_active = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff()
    {
        if (m_active)
            ::tcsetattr(STDIN_FILENO, TCSANOW, &s_saved);
        if (m_installed) {
            ::sigaction(SIGINT, &m_oldInt, nullptr);
            ::sigaction(SIGTERM, &m_oldTerm, nullptr);
        }
    }
    EchoOff(const EchoOff &) = delete;
    EchoOff &operator=(const EchoOff &) = delete;

private:
    // Only async-signal-safe calls: the terminal as it was, then the signal's own default end.
    static void restoreAndDie(int signal)
    {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &s_saved);
        ::signal(signal, SIG_DFL);
        ::raise(signal);
    }

    static inline termios s_saved{};
    struct sigaction m_oldInt {
    };
    struct sigaction m_oldTerm {
    };
    bool m_installed = false;
    bool m_active = false;
};

// The new password, given twice: asked for without echo on a terminal, else the first two lines
// of standard input (so that a script can pipe it in, never on the command line).
std::string typedPassword()
{
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    std::optional<EchoOff> echoOff;
    if (terminal)
        echoOff.emplace();
    std::array<std::string, 2> typed;
    constexpr std::array<const char *, 2> prompts = {"New password: ", "The new password again: "};
    for (std::size_t i = 0; i < typed.size(); ++i) {
        if (terminal)
            std::cerr << prompts[i] << std::flush;
        const bool read = static_cast<bool>(std::getline(std::cin, typed[i]));
        if (terminal)
            std::cerr << '\n';
        if (!read)
            throw std::runtime_error("the password was not given twice; nothing was changed");
        if (!typed[i].empty() && typed[i].back() == '\r')
            typed[i].pop_back();
    }
    if (typed[0] != typed[1])
        throw std::runtime_error("the two passwords differ; nothing was changed");
    if (typed[0].size() < kMinPasswordLength || typed[0].size() > kMaxPasswordLength)
        throw std::runtime_error("a password has 6 to 72 characters; nothing was changed");
    return typed[0];
}

// user set-password: a new password, and every session of the member ended with its refresh tokens.
int setPassword(const Options &options, const std::string &email)
{
    if (options.password)
        throw std::invalid_argument("user set-password takes no --password: a command line is seen by every "
                                    "user of the machine; type it when asked, or pipe it in twice");
    AdminDatabase database(options, /*keepRunning=*/false);
    const auto id = accountId(database, email);
    if (!id)
        return 1;
    const std::string password = options.generatePassword ? generatedPassword() : typedPassword();
    // One statement, one transaction: the hash and the sessions change together or not at all.
    const std::string ended = database.scalar("select _backend.set_password(id, $2, null) from auth.users "
                                              "where id = $1::uuid and deleted_at is null",
                                              {*id, password});
    if (ended.empty()) {
        std::cerr << "vellmoor-backend: the account of " << email << " went away; nothing was changed"
                  << std::endl;
        return 1;
    }
    std::cout << email << ": password set; sessions ended: " << ended << "\n";
    if (options.generatePassword)
        std::cout << "password: " << password << "\n";
    return 0;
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
    if (options.generatePassword && verb != "set-password")
        throw std::invalid_argument("--generate goes with user set-password only");
    if (verb == "add")
        return addMember(options);
    if (options.fullName)
        throw std::invalid_argument("--name goes with user add only; a member changes it on their profile");
    if (options.args.size() != 2 || (verb != "grant-staff" && verb != "make-admin" && verb != "set-password"))
        throw std::invalid_argument("usage: vellmoor-backend user add|grant-staff|make-admin|set-password "
                                    "EMAIL [--generate] --data DIR");
    if (verb == "set-password")
        return setPassword(options, options.args[1]);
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
