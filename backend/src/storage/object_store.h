// The bytes of stored objects: <root>/objects/<2 characters>/<version>, one file per
// object version, named by a random UUID so that no object name ever becomes part of a
// file path; bodies being received wait in <root>/.incoming.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace vb::storage {

class ObjectStore;

// A version just committed to disk, whose row is not yet known to be written. Removed
// when the last holder lets go, unless kept: a row that never commits leaves no file.
class NewVersion
{
public:
    NewVersion(const ObjectStore &store, std::string version) : m_store(store), m_version(std::move(version))
    {
    }
    ~NewVersion();
    NewVersion(const NewVersion &) = delete;
    NewVersion &operator=(const NewVersion &) = delete;

    const std::string &version() const { return m_version; }
    void keep() { m_kept = true; }

private:
    const ObjectStore &m_store;
    std::string m_version;
    bool m_kept = false;
};

class ObjectStore
{
public:
    using VersionIds = std::function<std::string()>;

    // A random (version 4) UUID from the system's generator.
    static std::string randomVersion();

    // `newVersion` names each commit; tests give fixed names.
    explicit ObjectStore(std::filesystem::path root, VersionIds newVersion = randomVersion);

    // Start-up, before serving: creates the folders, removes every temporary file (the
    // server that received it has stopped) and every version not in `versionsInUse`.
    void prepare(const std::set<std::string> &versionsInUse) const;

    // A fresh path in .incoming for a body to be received into; the file does not exist.
    std::filesystem::path newTemporaryFile() const;

    // The file of a version; nullopt for text that is not a version name.
    std::optional<std::filesystem::path> file(std::string_view version) const;

    // Makes a received temporary file a new version, durable under its final name (file
    // and folders synced) before this returns. On failure nothing changes but that the
    // temporary file is gone: no new version, every existing one as it was; `error` says why.
    std::shared_ptr<NewVersion> commit(const std::filesystem::path &temporary, std::string &error) const;

    // Removes a version that no row names any more.
    void remove(std::string_view version) const;

private:
    std::filesystem::path m_incoming;
    std::filesystem::path m_objects;
    VersionIds m_newVersion;
};

} // namespace vb::storage
