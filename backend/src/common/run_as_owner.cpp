#include "common/run_as_owner.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <iostream>
#include <pwd.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vb {
namespace {

struct User {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name;
    std::string home;
};

std::runtime_error failure(const std::string &what)
{
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// Root's earlier runs may have put the folder's cluster under /var/lib/vellmoor-backend/clusters
// (recorded in cluster-location) or inside it as `postgres`: its owner cannot run either, so such a
// folder stays root's to manage.
bool databaseSetUpByRoot(const fs::path &dataDir, uid_t owner)
{
    struct stat st {
    };
    if (::lstat((dataDir / "cluster-location").c_str(), &st) == 0)
        return true;
    return ::lstat((dataDir / "postgres").c_str(), &st) == 0 && st.st_uid != owner;
}

User ownerAccount(const fs::path &dataDir, uid_t uid)
{
    errno = 0;
    const passwd *pw = ::getpwuid(uid);
    if (!pw)
        throw std::runtime_error(dataDir.string() + " belongs to user id " + std::to_string(uid) +
                                 ", which has no account here to run its database as; give the folder to an "
                                 "account (chown) or run the command as its owner");
    return User{pw->pw_uid, pw->pw_gid, pw->pw_name, pw->pw_dir ? pw->pw_dir : "/"};
}

// setuid as root sets the real, effective and saved user ids at once; checking all three, and that
// root cannot be taken back, makes sure nothing of root is left to the rest of the command.
void becomeUser(const User &user)
{
    if (::initgroups(user.name.c_str(), user.gid) != 0)
        throw failure("cannot take the groups of " + user.name);
    if (::setgid(user.gid) != 0)
        throw failure("cannot take the group id " + std::to_string(user.gid) + " of " + user.name);
    if (::setuid(user.uid) != 0)
        throw failure("cannot become " + user.name);
    uid_t ruid = 0, euid = 0, suid = 0;
    gid_t rgid = 0, egid = 0, sgid = 0;
    if (::getresuid(&ruid, &euid, &suid) != 0 || ::getresgid(&rgid, &egid, &sgid) != 0 || ruid != user.uid ||
        euid != user.uid || suid != user.uid || rgid != user.gid || egid != user.gid || sgid != user.gid ||
        ::setuid(0) == 0 || ::seteuid(0) == 0)
        throw std::runtime_error("could not leave root for good when becoming " + user.name);
    // What the PostgreSQL tools and libpq look up (~/.pgpass) is the owner's, not root's.
    if (::setenv("HOME", user.home.c_str(), 1) != 0 || ::setenv("USER", user.name.c_str(), 1) != 0 ||
        ::setenv("LOGNAME", user.name.c_str(), 1) != 0)
        throw failure("cannot set the environment of " + user.name);
}

void makeAbsolute(fs::path &path)
{
    if (!path.empty())
        path = fs::absolute(path).lexically_normal();
}

// The folder a new entry at `path` goes into, or `path` itself when it exists; empty when a folder on
// the way cannot be searched.
fs::path existingPlace(fs::path path)
{
    while (::access(path.c_str(), F_OK) != 0) {
        if (errno != ENOENT || path == path.parent_path())
            return {};
        path = path.parent_path();
    }
    return path;
}

// `folder` is where the command writes: --into's folder, which may well be given to the user, or
// the folder of --output's file, which may be anyone's (root's home, say).
void checkWritable(const User &user, const fs::path &folder, bool backupsFolder)
{
    const fs::path place = existingPlace(folder);
    if (!place.empty() && ::access(place.c_str(), W_OK | X_OK) == 0)
        return;
    const std::string &name = user.name;
    const std::string dir = folder.string();
    const bool exists = place == folder;
    std::string advice;
    if (backupsFolder)
        advice = exists
                     ? "give it to " + name + " (chown " + name + " " + dir + ") or "
                     : "make it " + name + "'s (mkdir -p " + dir + " && chown " + name + " " + dir + ") or ";
    throw std::runtime_error(name + (exists ? " may not write to " : " may not create ") + dir + ": " +
                             advice + "name a folder " + name + " may write to");
}

void checkReadable(const User &user, const fs::path &path, int mode)
{
    if (path.empty() || ::access(path.c_str(), mode) == 0 || errno == ENOENT)
        return; // a missing file is the command's to report
    throw std::runtime_error(user.name + " may not read " + path.string() + ": make it readable by " +
                             user.name + " or name another");
}

} // namespace

void actAsDataFolderOwner(Options &options)
{
    // destroy removes the folder from its parent, which is seldom the folder's owner's to change,
    // and leaves nothing behind.
    if (::geteuid() != 0 || options.dataDir.empty() || options.command == "destroy")
        return;
    struct stat st {
    };
    if (::stat(options.dataDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid == 0 ||
        databaseSetUpByRoot(options.dataDir, st.st_uid))
        return;
    const User user = ownerAccount(options.dataDir, st.st_uid);

    // Relative paths name places from root's working folder, which the owner may not search.
    for (fs::path *path : {&options.dataDir, &options.backupOutput, &options.backupInto, &options.backupInput,
                           &options.tlsCert, &options.tlsKey, &options.migrationsDir, &options.seedFile})
        makeAbsolute(*path);

    becomeUser(user);
    std::cerr << "vellmoor-backend: acting as " << user.name << ", the owner of " << options.dataDir.string()
              << std::endl;

    if (!options.backupOutput.empty())
        checkWritable(user, options.backupOutput.parent_path(), /*backupsFolder=*/false);
    if (!options.backupInto.empty())
        checkWritable(user, options.backupInto, /*backupsFolder=*/true);
    for (const fs::path *file : {&options.backupInput, &options.tlsCert, &options.tlsKey})
        checkReadable(user, *file, R_OK);
    if (options.command == "serve" || options.command == "restore")
        checkReadable(user, options.migrationsDir, R_OK | X_OK);
    if (options.command == "serve")
        checkReadable(user, options.seedFile, R_OK);
}

} // namespace vb
