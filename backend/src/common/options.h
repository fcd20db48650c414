// Command-line settings of vellmoor-backend.
#pragma once

#include "common/log.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vb {

struct Options {
    std::string command;           // serve, destroy, info, user, bucket
    std::vector<std::string> args; // words after the command that are not options
    std::filesystem::path dataDir;
    std::string host = "127.0.0.1";
    int port = 54321;
    // Connections served at once, over all and from one client address (a parish device needs a
    // few); one more is answered 503 and closed.
    std::size_t maxConnections = 1024;
    std::size_t maxConnectionsPerAddress = 128;
    std::filesystem::path migrationsDir;
    std::filesystem::path seedFile;
    std::optional<std::string> password;
    std::optional<std::string> fullName; // user add: the new account's profile name
    bool generatePassword = false;       // user set-password: make one rather than read it
    bool unsafeFast = false;
    double headerTimeoutSeconds = 10;
    int refreshReuseIntervalSeconds = 10;
    // Per client address and 5 minutes, each with this burst: the hosted service's defaults.
    double rateLimitToken = 150;  // the password and refresh grants together
    double rateLimitAccount = 30; // sign-up, password recovery, user updates: each of them
    double rateLimitBurst = 30;
    // Requests that may wait for a database connection, per event loop: far more than a busy
    // parish sends at once; a request past it would wait longer than its client does.
    std::size_t queueLimit = 2000;
    // --log-level, else VELLMOOR_LOG_LEVEL, else info.
    log::Level logLevel = log::Level::Info;
    // backup (--output FILE, or --into FOLDER keeping the newest of recent days, weeks and
    // months), restore and verify-backup (--input FILE)
    std::filesystem::path backupOutput;
    std::filesystem::path backupInto;
    std::filesystem::path backupInput;
    int keepDaily = 7;
    int keepWeekly = 4;
    int keepMonthly = 12;
    // bucket add
    bool publicBucket = false;
    std::optional<std::int64_t> sizeLimit; // bytes
    std::vector<std::string> mimeTypes;
    // serve: TLS with a certificate of its own (--tls, with --tls-name for more names it holds) or
    // the parish's (--tls-cert, --tls-key); --insecure-http serves plain HTTP beyond loopback.
    bool tls = false;
    std::vector<std::string> tlsNames;
    std::filesystem::path tlsCert;
    std::filesystem::path tlsKey;
    bool insecureHttp = false;
    // serve: where password recovery codes are mailed from. The URL (--smtp-url, else
    // VELLMOOR_SMTP_URL, so that its password need not show in the process list) holds a secret:
    // only its masked form is ever shown. Empty: no mail, and no recovery by e-mail.
    std::string smtpUrl;
    std::string smtpFrom;             // "Name <address>" or "address"
    int smtpMaxFrequencySeconds = 60; // how long an address waits between two mails
};

// Throws std::invalid_argument with a message fit for the user.
Options parseOptions(int argc, char **argv);
std::string usage();

} // namespace vb
