// The backup file: a POSIX ustar archive that this code writes and reads itself, so that any
// `tar` can list and unpack one, yet a restore trusts nothing in it that does not check out.
//
//   manifest.json            first: versions, migrations, row counts, SHA-256 and size of each part
//   database.dump            pg_dump's custom format, of the whole database, from one snapshot
//   secrets.json             the project's JWT secret, from which its keys are made
//   tls/<file>               the server's own certificate and key, when it made them (devices pin it)
//   objects/<xx>/<version>   the stored objects the dump's storage rows name
//   manifest.sha256          last: the SHA-256 of manifest.json
//
// Every entry is a regular file of mode 0600; headers carry their checksums, padding and the two
// closing blocks are zeros: any byte changed anywhere in the file fails a check on reading.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vb::backup {

constexpr char kManifestName[] = "manifest.json";
constexpr char kManifestSumName[] = "manifest.sha256";
constexpr char kDumpName[] = "database.dump";
constexpr char kSecretsName[] = "secrets.json";
constexpr char kObjectsPrefix[] = "objects/";
constexpr char kTlsFolder[] = "tls";

// tls/<file name of letters, digits, '.', '_', '-'>: a file the data folder keeps in tls/.
bool isTlsPartName(std::string_view name);

// objects/<first two characters>/<version>
std::string objectPartName(const std::string &version);
// The version an objects/ part holds; "" for any other name.
std::string versionOfPart(const std::string &name);
// Where storage/object_store.h keeps a version's bytes in a data folder.
std::filesystem::path storedObjectFile(const std::filesystem::path &dataDir, const std::string &version);

constexpr std::size_t kSha256HexLength = 64;

class Sha256
{
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;
    void update(std::string_view bytes);
    std::string hex(); // ends the digest: 64 lowercase hexadecimal digits

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

// Creates `dir` for its owner alone (0700), or takes it as it is when it exists.
void privateFolder(const std::filesystem::path &dir);

// Writes all of `bytes` to `fd`; throws std::runtime_error naming `what` when it cannot.
void writeAll(int fd, std::string_view bytes, const std::string &what);

// Reports bytes written so far; called now and then while a part is copied.
using Progress = std::function<void(std::uint64_t bytes)>;

class ArchiveWriter
{
public:
    // Writes to `fd`, which stays the caller's to sync and close.
    explicit ArchiveWriter(int fd) : m_fd(fd) {}
    void addText(const std::string &name, std::string_view text);
    // Copies `source`, which must be `size` bytes long; returns the SHA-256 of what was written.
    std::string addFile(const std::string &name, const std::filesystem::path &source, std::uint64_t size,
                        const Progress &progress);
    // Writes `text` over the content of the entry added by addText at `entryOffset` (bytes() before
    // it was added): the same length, so the headers stay true.
    void rewriteText(std::uint64_t entryOffset, std::string_view text);
    // The two closing blocks.
    void finish();
    std::uint64_t bytes() const { return m_bytes; }

private:
    void writeHeader(const std::string &name, std::uint64_t size);
    void writeAll(std::string_view bytes);
    void pad(std::uint64_t size);

    int m_fd;
    std::uint64_t m_bytes = 0;
};

struct ArchiveEntry {
    std::string name;
    std::uint64_t size = 0;
    std::string sha256;
};

// Where an entry's content goes while it is read; an empty one only hashes it.
using EntrySink = std::function<void(std::string_view chunk)>;

// Reads the whole archive, checking its structure as it goes, and hands each entry's content to
// the sink `open` returns for it. Throws std::runtime_error saying what is wrong, and where.
std::vector<ArchiveEntry> readArchive(const std::filesystem::path &file,
                                      const std::function<EntrySink(const ArchiveEntry &)> &open);

} // namespace vb::backup
