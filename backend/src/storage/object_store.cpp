#include "storage/object_store.h"

#include "common/jwt.h"
#include "storage/object_rules.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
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
    std::filesystem::create_directories(m_incoming);
    std::filesystem::create_directories(m_objects);
    for (const auto &entry : std::filesystem::directory_iterator(m_incoming))
        std::filesystem::remove_all(entry.path());

    // A stop between committing a version and writing its row leaves a file no row
    // names; the reverse cannot happen, so this is the only leftover to look for.
    for (const auto &shard : std::filesystem::directory_iterator(m_objects)) {
        if (!shard.is_directory())
            continue;
        for (const auto &entry : std::filesystem::directory_iterator(shard.path())) {
            const auto name = entry.path().filename().string();
            if (isUuid(name) && !versionsInUse.contains(name))
                std::filesystem::remove(entry.path());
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
    std::error_code ec;
    std::filesystem::create_directories(target->parent_path(), ec);
    if (ec)
        return fail("cannot create the version's folder: " + ec.message());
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
