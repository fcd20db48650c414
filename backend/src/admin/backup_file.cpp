/*
 * Writes and reads ustar archives in 512-byte blocks, and builds and checks the names of their
 * parts. An ArchiveWriter appends to the caller's descriptor: a header, the content, then zeros up
 * to the next block, with finish() called after the last part. Its byte count doubles as the
 * offset of the next entry, which rewriteText later needs. readArchive walks the same layout back,
 * hashing each part's content as it streams by. Both directions share headerSum and padding, so a
 * change to either alters what is written and what is accepted.
 */
#include "admin/backup_file.h"

#include "common/uuid_text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <openssl/evp.h>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vb::backup {

namespace {

constexpr std::size_t kBlock = 512;
constexpr std::size_t kChunk = 1 << 20;
// Eleven octal digits: the most a plain ustar size field holds.
constexpr std::uint64_t kMaxEntrySize = (std::uint64_t{1} << 33) - 1;

// The fields of a ustar header this code writes and reads.
constexpr std::size_t kNameField = 0, kNameLength = 100;
constexpr std::size_t kModeField = 100, kUidField = 108, kGidField = 116;
constexpr std::size_t kSizeField = 124, kMtimeField = 136, kChecksumField = 148, kTypeField = 156;
constexpr std::size_t kMagicField = 257;

class File
{
public:
    File(const fs::path &path, int flags) : m_path(path), m_fd(::open(path.c_str(), flags | O_CLOEXEC))
    {
        if (m_fd < 0)
            throw std::runtime_error("cannot open " + path.string() + ": " + std::strerror(errno));
    }
    ~File() { ::close(m_fd); }
    File(const File &) = delete;
    File &operator=(const File &) = delete;

    // Reads up to `length` bytes; fewer only at the end of the file.
    std::size_t read(char *into, std::size_t length)
    {
        std::size_t done = 0;
        // One read() may return less than was asked before the end of the file, so it repeats.
        // Callers rely on this and take a short count as the end.
        while (done < length) {
            const ssize_t got = ::read(m_fd, into + done, length - done);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                throw std::runtime_error("cannot read " + m_path.string() + ": " + std::strerror(errno));
            if (got == 0)
                break;
            done += static_cast<std::size_t>(got);
        }
        return done;
    }

private:
    fs::path m_path;
    int m_fd;
};

// Fills from the last digit backwards, three bits at a time: 0600 in a width of 8 becomes
// "0000600" and a NUL. Higher bits that do not fit are dropped, so the caller must check the range
// first.
void writeOctal(char *field, std::size_t width, std::uint64_t value)
{
    // width - 1 digits and a NUL, as ustar asks.
    for (std::size_t i = width - 1; i-- > 0; value >>= 3)
        field[i] = static_cast<char>('0' + (value & 7));
    field[width - 1] = '\0';
}

// Counts the checksum field as eight spaces, so the sum is the same before that field is filled
// and after. The unsigned cast keeps bytes above 127 from being subtracted.
unsigned headerSum(const char *header)
{
    unsigned sum = 0;
    for (std::size_t i = 0; i < kBlock; ++i) {
        const bool inChecksum = i >= kChecksumField && i < kChecksumField + 8;
        sum += inChecksum ? ' ' : static_cast<unsigned char>(header[i]);
    }
    return sum;
}

// Needs at least one digit, then a NUL or space inside the field; anything else gives nullopt. A
// field of 12 thus holds at most eleven digits, which cannot overflow the value.
std::optional<std::uint64_t> readOctal(const char *field, std::size_t width)
{
    std::uint64_t value = 0;
    std::size_t i = 0;
    for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i)
        value = value * 8 + static_cast<std::uint64_t>(field[i] - '0');
    if (i == 0 || i == width || (field[i] != '\0' && field[i] != ' '))
        return std::nullopt;
    return value;
}

bool allZero(const char *bytes, std::size_t length)
{
    return std::all_of(bytes, bytes + length, [](char c) { return c == '\0'; });
}

std::uint64_t padding(std::uint64_t size)
{
    // The outer remainder turns a full block into none: 1000 bytes need 24, 513 need 511, and 512
    // or 0 need 0.
    return (kBlock - size % kBlock) % kBlock;
}

} // namespace

bool isTlsPartName(std::string_view name)
{
    const std::string_view prefix = "tls/";
    // Refusing a leading dot rules out "." and ".."; the character test below rules out a further
    // slash.
    if (!name.starts_with(prefix) || name.size() == prefix.size() || name[prefix.size()] == '.')
        return false;
    name.remove_prefix(prefix.size());
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
    });
}

std::string objectPartName(const std::string &version)
{
    return kObjectsPrefix + version.substr(0, 2) + "/" + version;
}

std::string versionOfPart(const std::string &name)
{
    const std::size_t slash = name.rfind('/');
    const std::string version = slash == std::string::npos ? std::string() : name.substr(slash + 1);
    // Rebuilding the name from its last segment catches a version filed under the wrong two
    // characters, which yields "" like a name that holds no UUID.
    return isUuid(version) && name == objectPartName(version) ? version : std::string();
}

fs::path storedObjectFile(const fs::path &dataDir, const std::string &version)
{
    return dataDir / "storage" / "objects" / version.substr(0, 2) / version;
}

void privateFolder(const fs::path &dir)
{
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot create " + dir.string() + ": " + std::strerror(errno));
}

// Defined here so that the header needs no OpenSSL types. The destructor is defaulted below, where
// unique_ptr can see the whole type.
struct Sha256::Context {
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : m_context(std::make_unique<Context>())
{
    if (!m_context->md || EVP_DigestInit_ex(m_context->md, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 unavailable");
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes)
{
    EVP_DigestUpdate(m_context->md, bytes.data(), bytes.size());
}

// Finalising ends the digest, so call this once, after the last update(). Each byte gives two
// digits, high half first: 0xAF becomes "af".
std::string Sha256::hex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_context->md, digest, &length);
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += digits[digest[i] >> 4];
        out += digits[digest[i] & 15];
    }
    return out;
}

void writeAll(int fd, std::string_view bytes, const std::string &what)
{
    // write() may accept only part of the bytes, so the rest is offered again. A return of 0
    // counts as failure, as the loop could otherwise spin.
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            throw std::runtime_error("cannot write " + what + ": " + std::strerror(errno));
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void ArchiveWriter::writeAll(std::string_view bytes)
{
    backup::writeAll(m_fd, bytes, "the backup");
    // Counted once the whole piece is out. The count equals the file offset only if the descriptor
    // stood at 0 when the writer was made.
    m_bytes += bytes.size();
}

void ArchiveWriter::pad(std::uint64_t size)
{
    static const std::array<char, kBlock> zeros{};
    writeAll(std::string_view(zeros.data(), padding(size)));
}

void ArchiveWriter::writeHeader(const std::string &name, std::uint64_t size)
{
    if (name.empty() || name.size() >= kNameLength)
        throw std::runtime_error("a backup part cannot be named " + name);
    if (size > kMaxEntrySize)
        throw std::runtime_error("backup part " + name + " is larger than 8 GiB");
    std::array<char, kBlock> header{};
    std::copy(name.begin(), name.end(), header.begin() + kNameField);
    writeOctal(&header[kModeField], 8, 0600);
    writeOctal(&header[kUidField], 8, 0);
    writeOctal(&header[kGidField], 8, 0);
    writeOctal(&header[kSizeField], 12, size);
    writeOctal(&header[kMtimeField], 12, 0);
    header[kTypeField] = '0';
    // The literal is split because "\000" would be read as a single octal escape; in two pieces it
    // gives a NUL and then two '0' characters.
    std::memcpy(&header[kMagicField],
                "ustar\0"
                "00",
                8);
    // Comes last, since it sums the other fields. Six digits, a NUL and a space fill the eight
    // bytes; the largest possible sum, 512 * 255 = 130560, is 377000 in octal and fits.
    writeOctal(&header[kChecksumField], 7, headerSum(header.data()));
    header[kChecksumField + 7] = ' ';
    writeAll(std::string_view(header.data(), header.size()));
}

void ArchiveWriter::addText(const std::string &name, std::string_view text)
{
    writeHeader(name, text.size());
    writeAll(text);
    pad(text.size());
}

std::string ArchiveWriter::addFile(const std::string &name, const fs::path &source, std::uint64_t size,
                                   const Progress &progress)
{
    // Opened before the header goes out, so a source that cannot be opened adds nothing to the
    // archive.
    File file(source, O_RDONLY);
    writeHeader(name, size);
    Sha256 sum;
    std::string buffer(kChunk, '\0');
    std::uint64_t copied = 0;
    while (copied < size) {
        const std::size_t got = file.read(
            buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - copied)));
        if (got == 0)
            break;
        sum.update(std::string_view(buffer.data(), got));
        writeAll(std::string_view(buffer.data(), got));
        copied += got;
        if (progress)
            progress(m_bytes);
    }
    // The header has already promised `size` bytes. A short copy shows that the source shrank, and
    // one more byte to read shows that it grew. By then the part is partly or wholly written, so
    // an archive that fails here must be given up.
    std::array<char, 1> more{};
    if (copied != size || file.read(more.data(), more.size()) != 0)
        throw std::runtime_error(source.string() + " changed while the backup was written");
    pad(size);
    return sum.hex();
}

void ArchiveWriter::rewriteText(std::uint64_t entryOffset, std::string_view text)
{
    // Skips the entry's header, whose checksum does not cover the content. pwrite leaves the
    // descriptor's position alone, so parts can still be appended afterwards. A longer text would
    // run over the padding and the next header.
    std::uint64_t at = entryOffset + kBlock;
    while (!text.empty()) {
        const ssize_t n = ::pwrite(m_fd, text.data(), text.size(), static_cast<off_t>(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error(std::string("cannot write the backup: ") + std::strerror(errno));
        text.remove_prefix(static_cast<std::size_t>(n));
        at += static_cast<std::uint64_t>(n);
    }
}

void ArchiveWriter::finish()
{
    static const std::array<char, 2 * kBlock> zeros{};
    writeAll(std::string_view(zeros.data(), zeros.size()));
}

// A sink gets chunks of up to 1 MiB before the rest of the archive has been checked, so what it
// received is provisional until this returns. Hashes are computed here but not compared: that is
// left to the caller.
std::vector<ArchiveEntry> readArchive(const fs::path &path,
                                      const std::function<EntrySink(const ArchiveEntry &)> &open)
{
    File file(path, O_RDONLY);
    std::vector<ArchiveEntry> entries;
    std::array<char, kBlock> header{};
    std::string buffer(kChunk, '\0');
    std::uint64_t offset = 0;
    const auto damaged = [&](const std::string &what) {
        return std::runtime_error(path.string() + " is damaged: " + what + " at byte " +
                                  std::to_string(offset));
    };
    for (;;) {
        if (file.read(header.data(), kBlock) != kBlock)
            throw damaged("it ends before its closing blocks");
        // Must come before the checksum test: the checksum field of a zero block has no digits, so
        // readOctal would refuse it.
        if (allZero(header.data(), kBlock))
            break;
        const auto sum = readOctal(&header[kChecksumField], 8);
        if (!sum || *sum != headerSum(header.data()))
            throw damaged("a part's header fails its checksum");
        const auto size = readOctal(&header[kSizeField], 12);
        if (!size || header[kTypeField] != '0' ||
            std::memcmp(&header[kMagicField],
                        "ustar\0"
                        "00",
                        8) != 0)
            throw damaged("a part's header is not one this program writes");
        ArchiveEntry entry;
        // strnlen stops at the end of the field, since a name read from a file may fill all 100
        // bytes without a NUL.
        entry.name.assign(&header[kNameField], strnlen(&header[kNameField], kNameLength));
        entry.size = *size;
        offset += kBlock;
        const EntrySink sink = open(entry);
        Sha256 sum256;
        for (std::uint64_t left = entry.size; left > 0;) {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left));
            if (file.read(buffer.data(), want) != want)
                throw damaged("part " + entry.name + " is cut short");
            const std::string_view chunk(buffer.data(), want);
            sum256.update(chunk);
            if (sink)
                sink(chunk);
            left -= want;
            offset += want;
        }
        const auto padBytes = static_cast<std::size_t>(padding(entry.size));
        if (file.read(buffer.data(), padBytes) != padBytes || !allZero(buffer.data(), padBytes))
            throw damaged("the padding after " + entry.name + " is not zeros");
        offset += padBytes;
        entry.sha256 = sum256.hex();
        entries.push_back(std::move(entry));
    }
    offset += kBlock;
    // The second closing block, and nothing after it but zeros (what some copies pad to a record).
    if (file.read(header.data(), kBlock) != kBlock || !allZero(header.data(), kBlock))
        throw damaged("the closing blocks are not zeros");
    while (const std::size_t got = file.read(buffer.data(), buffer.size())) {
        if (!allZero(buffer.data(), got))
            throw damaged("bytes follow the closing blocks");
    }
    return entries;
}

} // namespace vb::backup
