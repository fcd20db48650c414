#include "storage/object_store.h"

#include "common/jwt.h"
#include "storage/object_rules.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vb::storage {

namespace {

bool syncPath(const std::filesystem::path &path, int flags)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

std::string systemError()
{
    return std::strerror(errno);
}

// The store is the parish's files: its folders are entered and its files read by this user alone,
// whatever the umask, and a store an older server left more open is narrowed at start-up.
constexpr auto kFolderMode = std::filesystem::perms::owner_all;
constexpr auto kFileMode = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

void privateFolder(const std::filesystem::path &folder)
{
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, kFolderMode);
}

} // namespace

NewVersion::~NewVersion()
{
    if (!m_kept)
        m_store.remove(m_version);
}

std::string ObjectStore::randomVersion()
{
    const auto raw = jwt::base64urlDecode(jwt::randomToken(16)).value();
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < 16; ++i) {
        auto byte = static_cast<unsigned char>(raw[i]);
        if (i == 6)
            byte = (byte & 0x0F) | 0x40;
        if (i == 8)
            byte = (byte & 0x3F) | 0x80;
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out.push_back('-');
        out.push_back(hex[byte >> 4]);
        out.push_back(hex[byte & 0x0F]);
    }
    return out;
}

ObjectStore::ObjectStore(std::filesystem::path root, VersionIds newVersion)
    : m_incoming(root / ".incoming"), m_objects(root / "objects"), m_newVersion(std::move(newVersion))
{
}

void ObjectStore::prepare(const std::set<std::string> &versionsInUse) const
{
    for (const auto &folder : {m_incoming.parent_path(), m_incoming, m_objects})
        privateFolder(folder);
    for (const auto &entry : std::filesystem::directory_iterator(m_incoming))
        std::filesystem::remove_all(entry.path());

    // A stop between committing a version and writing its row leaves a file no row
    // names; the reverse cannot happen, so this is the only leftover to look for.
    for (const auto &shard : std::filesystem::directory_iterator(m_objects)) {
        if (!shard.is_directory())
            continue;
        std::filesystem::permissions(shard.path(), kFolderMode);
        for (const auto &entry : std::filesystem::directory_iterator(shard.path())) {
            const auto name = entry.path().filename().string();
            if (!isUuid(name))
                continue;
            if (!versionsInUse.contains(name))
                std::filesystem::remove(entry.path());
            else if (entry.is_regular_file())
                std::filesystem::permissions(entry.path(), kFileMode);
        }
    }
}

std::filesystem::path ObjectStore::newTemporaryFile() const
{
    return m_incoming / jwt::randomToken(18);
}

std::optional<std::filesystem::path> ObjectStore::file(std::string_view version) const
{
    if (!isUuid(version))
        return std::nullopt;
    return m_objects / version.substr(0, 2) / version;
}

std::shared_ptr<NewVersion> ObjectStore::commit(const std::filesystem::path &temporary,
                                                std::string &error) const
{
    const auto fail = [&](std::string why) -> std::shared_ptr<NewVersion> {
        ::unlink(temporary.c_str());
        error = std::move(why);
        return nullptr;
    };
    const std::string version = m_newVersion();
    const auto target = file(version);
    if (!target)
        return fail("not a version name: " + version);
    if (::mkdir(target->parent_path().c_str(), 0700) != 0 && errno != EEXIST)
        return fail("cannot create the version's folder: " + systemError());
    // Whoever made the body's file, the version is this user's alone to read.
    if (::chmod(temporary.c_str(), 0600) != 0)
        return fail("cannot make the received body private: " + systemError());
    if (!syncPath(temporary, O_RDONLY))
        return fail("cannot sync the received body: " + systemError());
    // A link and an unlink rather than a rename: an existing version is never replaced.
    if (::link(temporary.c_str(), target->c_str()) != 0)
        return fail("cannot store the object: " + systemError());
    ::unlink(temporary.c_str());
    // From here on, a failure removes the new version again.
    auto created = std::make_shared<NewVersion>(*this, version);
    if (!syncPath(target->parent_path(), O_RDONLY | O_DIRECTORY) ||
        !syncPath(m_objects, O_RDONLY | O_DIRECTORY))
        return fail("cannot sync the objects folder: " + systemError());
    return created;
}

void ObjectStore::remove(std::string_view version) const
{
    if (const auto path = file(version))
        ::unlink(path->c_str());
}

} // namespace vb::storage
