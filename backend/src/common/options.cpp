/*
 * Turns the command line into an Options value in one pass, with the help text beside it. Defaults
 * for the schema paths go in first, the words overwrite them from left to right, and the
 * environment fills in the log level and mail URL only where no option did. A mistake found on the
 * way leaves as std::invalid_argument, with empty text when there is nothing to name. Whether an
 * option suits the command is not checked here.
 */
#include "common/options.h"

#include <cstdlib>
#include <stdexcept>

#ifndef VB_SOURCE_DIR
#define VB_SOURCE_DIR "."
#endif

namespace vb {

// The defaults in parentheses are plain text, so a default changed elsewhere has to be changed
// here too, and an option added to parseOptions appears here only by hand.
std::string usage()
{
    return "usage:\n"
           "  vellmoor-backend serve --data DIR [--port N] [--host 127.0.0.1] [--migrations DIR] [--seed "
           "FILE]\n"
           "                         [--unsafe-fast] [--header-timeout SECONDS] [--refresh-reuse-interval "
           "SECONDS]\n"
           "                         [--rate-limit-token N (150)] [--rate-limit-account N (30)] "
           "[--rate-limit-burst N (30)]\n"
           "                         [--queue-limit N (2000)]\n"
           "                         [--log-level error|warning|info|debug, else $VELLMOOR_LOG_LEVEL, else "
           "info]\n"
           "                         [--max-connections N (1024)] [--max-connections-per-address N (128)]\n"
           "                         [--tls [--tls-name NAME]... | --tls-cert FILE --tls-key FILE | "
           "--insecure-http]\n"
           "                         [--smtp-url smtp[s]://[USER:PASSWORD@]HOST[:PORT], else "
           "$VELLMOOR_SMTP_URL\n"
           "                          --smtp-from \"NAME <ADDRESS>\" [--smtp-max-frequency SECONDS (60)]]\n"
           "  vellmoor-backend destroy --data DIR\n"
           "  vellmoor-backend info --data DIR\n"
           "  vellmoor-backend user add EMAIL [--password P] [--name \"FULL NAME\"] --data DIR\n"
           "  vellmoor-backend user grant-staff|make-admin EMAIL --data DIR\n"
           "  vellmoor-backend user set-password EMAIL [--generate] --data DIR\n"
           "                         (asks twice on a terminal, else reads two lines of standard input;\n"
           "                         every session of the member ends)\n"
           "  vellmoor-backend funds set AMOUNT --data DIR\n"
           "  vellmoor-backend parish-time-zone [ZONE] --data DIR\n"
           "  vellmoor-backend backup --data DIR --output FILE\n"
           "  vellmoor-backend backup --data DIR --into FOLDER [--keep-daily N (7)] [--keep-weekly N (4)]\n"
           "                          [--keep-monthly N (12)]\n"
           "  vellmoor-backend restore --data NEWDIR --input FILE [--migrations DIR]\n"
           "  vellmoor-backend verify-backup --input FILE\n"
           "  vellmoor-backend bucket add NAME [--public] [--size-limit BYTES] [--mime TYPE...] --data DIR\n";
}

namespace {

// Reads a number between low and high, both included. Callers that want an integer cut the
// fraction off afterwards, so "--port 80.9" gives 80, and exponents work too: "1e3" is 1000.
double number(const std::string &option, const std::string &text, double low, double high)
{
    std::size_t used = 0;
    double value = 0;
    try {
        value = std::stod(text, &used);
    } catch (const std::exception &) {
        used = 0;
    }
    // used tells how much std::stod consumed: "12abc" converts to 12 but uses 2 of 5 characters,
    // so it is refused instead of being read as 12.
    if (used != text.size() || value < low || value > high)
        throw std::invalid_argument(option + " needs a number from " +
                                    std::to_string(static_cast<long>(low)) + " to " +
                                    std::to_string(static_cast<long>(high)) + ", not \"" + text + "\"");
    return value;
}

// The schema (migrations and seed) a program starts from: the one installed beside it
// (PREFIX/bin/../share/vellmoor/supabase) when there is one, else the source tree it was built
// from, so that a program in a build tree keeps using the schema being worked on.
std::filesystem::path schemaDir()
{
    std::error_code ec;
    // The link names the running program's file, so the result does not depend on the working
    // directory or on how the program was called.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    // Worked out on the text, without touching the disk: /opt/v/bin/program gives
    // /opt/v/share/vellmoor/supabase.
    std::filesystem::path installed =
        (program.parent_path() / ".." / "share" / "vellmoor" / "supabase").lexically_normal();
    // ec still holds the outcome of read_symlink here and has to be tested first, since
    // is_directory overwrites it; a failed check simply means not installed.
    if (!ec && std::filesystem::is_directory(installed / "migrations", ec))
        return installed;
    return std::filesystem::path(VB_SOURCE_DIR) / "supabase";
}

log::Level logLevel(const std::string &source, const std::string &text)
{
    if (const auto level = log::parseLevel(text))
        return *level;
    throw std::invalid_argument(source + " needs one of error, warning, info, debug, not \"" + text + "\"");
}

} // namespace

Options parseOptions(int argc, char **argv)
{
    Options options;
    const std::filesystem::path schema = schemaDir();
    options.migrationsDir = schema / "migrations";
    options.seedFile = schema / "seed.sql";
    // Kept apart from options.logLevel, because an explicit "info" could not be told from the
    // default there.
    bool levelGiven = false;
    std::vector<std::string> words(argv + 1, argv + argc);
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string &word = words[i];
        // Takes the next word and moves i onto it, so the loop does not read it again as an
        // option. The word is taken whatever it looks like, leading dashes included. word stays
        // bound to the option itself, so messages name the option and not its value.
        auto value = [&]() -> std::string {
            if (i + 1 >= words.size())
                throw std::invalid_argument(word + " needs a value");
            return words[++i];
        };
        if (word == "--data")
            options.dataDir = value();
        else if (word == "--port")
            options.port = static_cast<int>(number(word, value(), 0, 65535));
        else if (word == "--host")
            options.host = value();
        else if (word == "--max-connections")
            options.maxConnections = static_cast<std::size_t>(number(word, value(), 1, 1e6));
        else if (word == "--max-connections-per-address")
            options.maxConnectionsPerAddress = static_cast<std::size_t>(number(word, value(), 1, 1e6));
        else if (word == "--migrations")
            options.migrationsDir = value();
        else if (word == "--seed")
            options.seedFile = value();
        else if (word == "--password")
            options.password = value();
        else if (word == "--name")
            options.fullName = value();
        else if (word == "--generate")
            options.generatePassword = true;
        else if (word == "--unsafe-fast")
            options.unsafeFast = true;
        else if (word == "--header-timeout")
            options.headerTimeoutSeconds = number(word, value(), 0.1, 3600);
        else if (word == "--refresh-reuse-interval")
            options.refreshReuseIntervalSeconds = static_cast<int>(number(word, value(), 0, 86400));
        else if (word == "--rate-limit-token")
            options.rateLimitToken = number(word, value(), 1, 1e9);
        else if (word == "--rate-limit-account")
            options.rateLimitAccount = number(word, value(), 1, 1e9);
        else if (word == "--rate-limit-burst")
            options.rateLimitBurst = number(word, value(), 1, 1e9);
        else if (word == "--queue-limit")
            options.queueLimit = static_cast<std::size_t>(number(word, value(), 1, 1e9));
        else if (word == "--output")
            options.backupOutput = value();
        else if (word == "--into")
            options.backupInto = value();
        else if (word == "--input")
            options.backupInput = value();
        else if (word == "--keep-daily")
            options.keepDaily = static_cast<int>(number(word, value(), 0, 100000));
        else if (word == "--keep-weekly")
            options.keepWeekly = static_cast<int>(number(word, value(), 0, 100000));
        else if (word == "--keep-monthly")
            options.keepMonthly = static_cast<int>(number(word, value(), 0, 100000));
        else if (word == "--log-level") {
            options.logLevel = logLevel(word, value());
            levelGiven = true;
        } else if (word == "--public")
            options.publicBucket = true;
        else if (word == "--size-limit") {
            const double bytes = number(word, value(), 1, 1e15);
            // Unlike the other whole-number options, this one refuses a fraction: 1.5 becomes 1
            // and no longer compares equal. The upper bound 1e15 lies below 2^53, so each whole
            // number up to it is exact in a double.
            if (bytes != static_cast<double>(static_cast<std::int64_t>(bytes)))
                throw std::invalid_argument(word + " needs a whole number of bytes");
            options.sizeLimit = static_cast<std::int64_t>(bytes);
        } else if (word == "--mime") {
            // One or more types: the words that follow while they look like one.
            options.mimeTypes.push_back(value());
            // With "--mime image/png image/jpeg photos" the first type is taken by value() unseen,
            // the loop adds image/jpeg and stops at photos, which has no slash and is then read as
            // a bare word.
            while (i + 1 < words.size() && words[i + 1].find('/') != std::string::npos &&
                   !words[i + 1].starts_with("--"))
                options.mimeTypes.push_back(words[++i]);
        } else if (word == "--tls")
            options.tls = true;
        else if (word == "--tls-name")
            options.tlsNames.push_back(value());
        else if (word == "--tls-cert")
            options.tlsCert = value();
        else if (word == "--tls-key")
            options.tlsKey = value();
        else if (word == "--insecure-http")
            options.insecureHttp = true;
        else if (word == "--smtp-url")
            options.smtpUrl = value();
        else if (word == "--smtp-from")
            options.smtpFrom = value();
        else if (word == "--smtp-max-frequency")
            options.smtpMaxFrequencySeconds = static_cast<int>(number(word, value(), 1, 86400));
        else if (word == "-h" || word == "--help")
            throw std::invalid_argument("");
        else if (word.starts_with("--"))
            throw std::invalid_argument("unknown option " + word);
        else if (options.command.empty())
            options.command = word;
        else
            options.args.push_back(word);
    }
    // The first bare word became the command and later ones its args: "user add EMAIL" gives
    // "user" with two args. Without a command the same empty message as for --help is thrown.
    if (options.command.empty())
        throw std::invalid_argument("");
    // An empty variable counts as unset. When --log-level was given the variable is not even
    // parsed, so a wrong value in it fails only a start that relies on it.
    if (const char *fromEnvironment = std::getenv("VELLMOOR_LOG_LEVEL");
        !levelGiven && fromEnvironment && *fromEnvironment)
        options.logLevel = logLevel("VELLMOOR_LOG_LEVEL", fromEnvironment);
    // Tests the text itself, not a flag, so --smtp-url with an empty value also falls back to the
    // variable.
    if (const char *fromEnvironment = std::getenv("VELLMOOR_SMTP_URL");
        options.smtpUrl.empty() && fromEnvironment)
        options.smtpUrl = fromEnvironment;
    // verify-backup restores into a throwaway folder of its own.
    if (options.command == "verify-backup" && options.dataDir.empty())
        return options;
    if (options.dataDir.empty())
        throw std::invalid_argument("--data DIR is required");
    // Made absolute against the current folder, so a later change of working directory does not
    // move it; ".." is folded in the text, without resolving symbolic links.
    options.dataDir = std::filesystem::absolute(options.dataDir).lexically_normal();
    return options;
}

} // namespace vb
