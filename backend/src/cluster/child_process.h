// Processes of the cluster: running the PostgreSQL tools as the cluster's owner, detached from the
// backend's terminal and sockets, and finding those an earlier run left alive.
#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vb {

struct Account {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name;
    std::string home;

    static Account current();
    static Account named(const std::string &name); // throws when the system has no such user
    static Account ofUid(uid_t uid);
};

struct ChildResult {
    int exitCode = -1;  // -1 when killed by a signal
    std::string output; // stdout and stderr interleaved
};

// Runs `argv` (argv[0] an absolute path) to completion in its own session, with no
// descriptors of ours but the output pipe, default signal handling and without the PG*
// environment. When we are root the child drops to `as` first; otherwise `as` must be us.
ChildResult runAs(const Account &as, const std::vector<std::string> &argv, const std::filesystem::path &cwd);

// access(path, mode) as `as` would see it, checked in a child that dropped to that user.
bool accessibleAs(const Account &as, const std::filesystem::path &path, int mode);

// Whether `pid` is a live (not zombie) process named `comm` working in `dir`.
bool isProcessIn(pid_t pid, const std::string &comm, const std::filesystem::path &dir);
// Live processes whose working directory is `dir` (PostgreSQL's all work in their data folder).
std::vector<pid_t> processesIn(const std::filesystem::path &dir);

} // namespace vb
