/*
 * Runs commands under a chosen system account and collects their output, and looks through /proc
 * for processes working in a given directory. runAs prepares arguments, environment and account in
 * a ChildPlan, forks, and lets becomeChild set up descriptors, signals and privileges before exec,
 * while the parent reads the pipe to its end and then collects the exit code. Switching accounts
 * needs root; without it, commands and access checks run as the current user.
 */
#include "cluster/child_process.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace vb {
namespace {

// Copies the strings, because the passwd record lies in storage that the next lookup may
// overwrite.
Account fromPasswd(const passwd *pw)
{
    return Account{pw->pw_uid, pw->pw_gid, pw->pw_name ? pw->pw_name : "", pw->pw_dir ? pw->pw_dir : "/"};
}

// Between fork and exec only async-signal-safe calls are allowed (the backend has threads),
// so everything the child needs is prepared before the fork.
struct ChildPlan {
    std::vector<std::string> argvStore, envStore;
    // These point into the strings of the two stores and end with a null pointer, as execve
    // expects. Moving the plan keeps them valid; a copy would still point into the original.
    std::vector<char *> argv, envp;
    std::string cwd;
    bool dropPrivileges = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

ChildPlan makePlan(const Account &as, const std::vector<std::string> &argv, const std::filesystem::path &cwd)
{
    ChildPlan plan;
    plan.argvStore = argv;
    // False also when the backend is not root: the child then keeps the backend's own account,
    // whatever `as` names.
    plan.dropPrivileges = geteuid() == 0 && as.uid != 0;
    plan.uid = as.uid;
    plan.gid = as.gid;
    plan.cwd = cwd.empty() ? std::string("/") : cwd.string();
    // An inherited PGPORT, PGDATA or PGOPTIONS would silently retarget the tools.
    for (char **e = environ; e && *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("PG", 0) == 0)
            continue;
        if (plan.dropPrivileges &&
            (entry.rfind("HOME=", 0) == 0 || entry.rfind("USER=", 0) == 0 || entry.rfind("LOGNAME=", 0) == 0))
            continue;
        plan.envStore.push_back(entry);
    }
    if (plan.dropPrivileges) {
        plan.envStore.push_back("HOME=" + as.home);
        plan.envStore.push_back("USER=" + as.name);
        plan.envStore.push_back("LOGNAME=" + as.name);
    }
    // Pointers are taken only now that both stores are complete, since a later push_back could
    // move the strings and leave them dangling.
    for (auto &s : plan.argvStore)
        plan.argv.push_back(s.data());
    plan.argv.push_back(nullptr);
    for (auto &s : plan.envStore)
        plan.envp.push_back(s.data());
    plan.envp.push_back(nullptr);
    return plan;
}

// Uses write alone, because it runs between fork and exec. It gives up at the first error, as the
// child has nowhere else to report one.
void writeAll(int fd, const char *text)
{
    size_t left = strlen(text);
    while (left > 0) {
        ssize_t n = write(fd, text, left);
        if (n <= 0)
            return;
        text += n;
        left -= static_cast<size_t>(n);
    }
}

void closeDescriptorsFrom(int first)
{
#ifdef SYS_close_range
    // One call closes the whole range; where the kernel refuses it, the loop below tries each
    // number up to the descriptor limit.
    if (syscall(SYS_close_range, first, ~0U, 0) == 0)
        return;
#endif
    long max = sysconf(_SC_OPEN_MAX);
    for (int fd = first; fd < (max > 0 ? max : 65536); ++fd)
        close(fd);
}

// Child side, never returns. Signal dispositions set to "ignore" survive exec, and
// postgres must not inherit an ignored SIGPIPE or a blocked mask from the server.
[[noreturn]] void becomeChild(const ChildPlan &plan, int outputFd, int nullFd)
{
    // dup2 clears close-on-exec on the copies, so 0, 1 and 2 survive the exec. Output and errors
    // share one pipe and arrive in the order they were written.
    dup2(nullFd, 0);
    dup2(outputFd, 1);
    dup2(outputFd, 2);
    closeDescriptorsFrom(3);
    struct sigaction dfl {
    };
    dfl.sa_handler = SIG_DFL;
    // Handlers are reset before the mask is cleared, so a signal held back until then meets its
    // default action and not a handler of the backend. SIGKILL and SIGSTOP cannot be changed.
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP)
            sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Own session: a Ctrl-C meant for the backend must reach postgres only through our stop().
    setsid();
    if (plan.dropPrivileges) {
        // The order matters: groups and gid can be set only while still root, so setuid comes
        // last. The closing setuid(0) has to fail; if it succeeds, root could be regained and the
        // child gives up.
        if (setgroups(1, &plan.gid) != 0 || setgid(plan.gid) != 0 || setuid(plan.uid) != 0 ||
            setuid(0) == 0) {
            writeAll(2, "could not switch to the cluster's owner\n");
            _exit(126);
        }
    }
    // Entered after the switch, so the directory is opened with the new account's rights; one it
    // may not enter is replaced by "/".
    if (chdir(plan.cwd.c_str()) != 0)
        chdir("/");
    // Returns only on failure. argv[0] is taken as a path, with no search through PATH, and the
    // message below reaches the caller as output with exit code 127.
    execve(plan.argv[0], plan.argv.data(), plan.envp.data());
    writeAll(2, "could not execute ");
    writeAll(2, plan.argv[0]);
    writeAll(2, "\n");
    _exit(127);
}

int waitExit(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    // A child ended by a signal has no exit code and counts as -1, the same as a failed wait.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

Account Account::current()
{
    if (const passwd *pw = getpwuid(geteuid()))
        return fromPasswd(pw);
    // A uid without a passwd entry still yields a usable account, with the number as its name.
    return Account{geteuid(), getegid(), std::to_string(geteuid()), "/"};
}

Account Account::named(const std::string &name)
{
    const passwd *pw = getpwnam(name.c_str());
    if (!pw)
        throw std::runtime_error("the system has no user '" + name + "' to run PostgreSQL as");
    return fromPasswd(pw);
}

Account Account::ofUid(uid_t uid)
{
    if (const passwd *pw = getpwuid(uid))
        return fromPasswd(pw);
    throw std::runtime_error("the system has no user with id " + std::to_string(uid));
}

// Blocks until every holder of the pipe's write end has closed it, so a daemon started by the
// command must send its output elsewhere. A command that cannot be executed is reported in the
// result; only a failed pipe or fork throws.
ChildResult runAs(const Account &as, const std::vector<std::string> &argv, const std::filesystem::path &cwd)
{
    if (argv.empty())
        throw std::invalid_argument("runAs: empty command");
    const ChildPlan plan = makePlan(as, argv, cwd);
    int pipeFds[2];
    // Close-on-exec keeps the write end out of programs that other threads start meanwhile, which
    // would delay the end of the output.
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + strerror(errno));
    const int nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t pid = fork();
    if (pid == 0)
        becomeChild(plan, pipeFds[1], nullFd);
    // Saved at once, because the close calls below may overwrite errno.
    const int forkErrno = errno;
    // While the parent held its own copy of the write end, the read loop would never see the end
    // of the output.
    close(pipeFds[1]);
    if (nullFd >= 0)
        close(nullFd);
    if (pid < 0) {
        close(pipeFds[0]);
        throw std::runtime_error(std::string("fork: ") + strerror(forkErrno));
    }
    ChildResult result;
    char buffer[8192];
    // Drained before waiting: a child that fills the pipe blocks until someone reads, and would
    // never exit if the parent waited first.
    for (;;) {
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n > 0)
            result.output.append(buffer, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(pipeFds[0]);
    result.exitCode = waitExit(pid);
    return result;
}

// As root, the question is put in a forked child that has become the account, since access()
// judges by the real uid and root would pass nearly everything. A child that cannot switch exits
// with 2, which counts as not accessible.
bool accessibleAs(const Account &as, const std::filesystem::path &path, int mode)
{
    if (geteuid() != 0 || as.uid == 0)
        return access(path.c_str(), mode) == 0;
    const std::string target = path.string();
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(1, &as.gid) != 0 || setgid(as.gid) != 0 || setuid(as.uid) != 0)
            _exit(2);
        _exit(access(target.c_str(), mode) == 0 ? 0 : 1);
    }
    if (pid < 0)
        throw std::runtime_error(std::string("fork: ") + strerror(errno));
    return waitExit(pid) == 0;
}

bool isProcessIn(pid_t pid, const std::string &comm, const std::filesystem::path &dir)
{
    // Signal 0 only tests for existence; EPERM means that the process exists but belongs to
    // someone else.
    if (kill(pid, 0) != 0 && errno != EPERM)
        return false;
    const std::filesystem::path proc = std::filesystem::path("/proc") / std::to_string(pid);
    std::string name;
    std::getline(std::ifstream(proc / "comm"), name);
    if (name != comm)
        return false;
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::read_symlink(proc / "cwd", ec);
    // Compares the directories themselves, not their spelling, so a path through a symlink matches
    // too.
    if (!ec)
        return std::filesystem::equivalent(cwd, dir, ec);
    // Another user's process (we are not root): its command line is still readable; a zombie's is empty.
    std::ostringstream cmdline;
    cmdline << std::ifstream(proc / "cmdline").rdbuf();
    return cmdline.str().find(dir.string()) != std::string::npos;
}

// Processes whose working directory cannot be read, such as those of other users when not root,
// are left out, so an empty result does not prove that the directory is unused.
std::vector<pid_t> processesIn(const std::filesystem::path &dir)
{
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code linkError;
        const std::filesystem::path cwd = std::filesystem::read_symlink(entry.path() / "cwd", linkError);
        if (!linkError && std::filesystem::equivalent(cwd, dir, linkError))
            found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

} // namespace vb
