/*
 * Keeps a TLS key and a self-signed certificate for it in one directory, and finds the names this
 * machine could be reached by. ensureSelfSigned loads or makes the key first, because the pin and
 * the check of an existing certificate both depend on it. It then compares the certificate's names
 * with the wanted ones and writes a new certificate only when the old one no longer fits. Names
 * and addresses are brought to one spelling before they are compared, so plain string equality is
 * enough. OpenSSL objects are held by owning pointers, and failures to make something end in
 * std::runtime_error.
 */
#include "http/self_signed.h"

#include "common/log.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <ifaddrs.h>
#include <memory>
#include <net/if.h>
#include <netinet/in.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace vb::http {

namespace fs = std::filesystem;

namespace {

// Makes an OpenSSL free function part of the deleter's type, so the owning pointers below need no
// function pointer of their own.
template <class T, void (*Free)(T *)> struct Freer {
    void operator()(T *p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Freer<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;
using AltNames = std::unique_ptr<GENERAL_NAMES, Freer<GENERAL_NAMES, GENERAL_NAMES_free>>;

// 20 * 365 + 5 = 7305 days.
constexpr long kValidDays = 20 * 365 + 5; // 20 years and their leap days
// A certificate this close to its end is made again (with the same key) on the next start.
constexpr long kRenewDays = 365;

// Reports the oldest error in OpenSSL's queue for this thread, or "unknown error" when the queue
// is empty. The rest of the queue is dropped, so that a later failure is not explained by these
// errors.
[[noreturn]] void fail(const std::string &what)
{
    char reason[256] = "unknown error";
    if (const unsigned long code = ERR_get_error())
        ERR_error_string_n(code, reason, sizeof reason);
    ERR_clear_error();
    throw std::runtime_error(what + ": " + reason);
}

// An address in the one spelling inet_ntop gives it ("::1" for "0:0::1"), or nullopt for a name.
std::optional<std::string> canonicalAddress(std::string_view text)
{
    // inet_pton needs a terminated string, which a string_view does not promise. The buffer below
    // has the size of an IPv6 address and so holds either family.
    const std::string copy(text);
    unsigned char bytes[sizeof(in6_addr)];
    char out[INET6_ADDRSTRLEN];
    for (const int family : {AF_INET, AF_INET6})
        if (::inet_pton(family, copy.c_str(), bytes) == 1 && ::inet_ntop(family, bytes, out, sizeof out))
            return std::string(out);
    return std::nullopt;
}

// Gives every name the form in which it is compared: "Example.COM" becomes "example.com" and
// "0:0::1" becomes "::1".
std::string canonicalName(std::string_view name)
{
    if (auto address = canonicalAddress(name))
        return *address;
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return lower;
}

// Answers OpenSSL's question for a passphrase with an empty one. Without a callback OpenSSL would
// ask on the terminal and hold up the start.
int noPassphrase(char *, int, int, void *)
{
    return 0;
}

// Null stands both for a file that cannot be opened and for one that holds no readable
// certificate; callers treat the two alike.
Cert readCert(const fs::path &file)
{
    const Bio bio(BIO_new_file(file.c_str(), "r"));
    if (!bio)
        return nullptr;
    Cert cert(PEM_read_bio_X509(bio.get(), nullptr, noPassphrase, nullptr));
    ERR_clear_error();
    return cert;
}

// Collects the DNS and IP entries in the certificate's order and skips other kinds, such as e-mail
// addresses. A certificate without the extension gives an empty list, since the loop also tests
// `alt`.
std::vector<std::string> altNames(const X509 *cert)
{
    std::vector<std::string> names;
    const AltNames alt(
        static_cast<GENERAL_NAMES *>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)));
    for (int i = 0; alt && i < sk_GENERAL_NAME_num(alt.get()); ++i) {
        const GENERAL_NAME *name = sk_GENERAL_NAME_value(alt.get(), i);
        const auto *value = name->type == GEN_DNS     ? name->d.dNSName
                            : name->type == GEN_IPADD ? name->d.iPAddress
                                                      : nullptr;
        if (!value)
            continue;
        const auto *data = ASN1_STRING_get0_data(value);
        // A DNS entry is text taken by its length; an IP entry is raw bytes, 4 for IPv4 and 16 for
        // IPv6. An IP entry of another length is left out.
        const auto length = static_cast<std::size_t>(ASN1_STRING_length(value));
        char text[INET6_ADDRSTRLEN];
        if (name->type == GEN_DNS)
            names.emplace_back(reinterpret_cast<const char *>(data), length);
        else if ((length == 4 || length == 16) &&
                 ::inet_ntop(length == 4 ? AF_INET : AF_INET6, data, text, sizeof text))
            names.emplace_back(text);
    }
    return names;
}

// Runs one of OpenSSL's PEM writers against a memory buffer; `write` must return 1 for success.
std::string pemOf(const std::function<int(BIO *)> &write)
{
    const Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get()) != 1)
        fail("cannot write PEM");
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // The bytes belong to `bio`, so they are copied into the string before it is freed on return.
    return {data, static_cast<std::size_t>(size)};
}

// Written whole or not at all: a crash leaves the previous file or none.
void writeFile(const fs::path &path, const std::string &text, mode_t mode)
{
    // The temporary file lies beside the target, so the rename at the end stays within one file
    // system and replaces the target in one step.
    const std::string temporary = path.string() + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        throw std::runtime_error("cannot write " + temporary + ": " + std::strerror(errno));
    // The mode given to open is narrowed by the umask and has no effect on a .tmp file left from
    // before, so it is set again before any content is written. A short write counts as a failure.
    // The fsync comes before the rename, so that the final name is not given to content that has
    // yet to reach the disk.
    const bool written = ::fchmod(fd, mode) == 0 &&
                         ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                         ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
        ::unlink(temporary.c_str());
        throw std::runtime_error("cannot write " + temporary);
    }
    fs::rename(temporary, path);
}

// Adds one extension from OpenSSL's textual form. The certificate is given as both issuer and
// subject, as it signs itself; the "hash" key identifier is computed from the subject's public
// key, so that key must be set beforehand.
void addExtension(X509 *cert, int nid, const char *value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    const bool added = extension && X509_add_ext(cert, extension, -1) == 1;
    // X509_add_ext stores a copy, so this one is freed whether or not the adding worked.
    X509_EXTENSION_free(extension);
    if (!added)
        fail("cannot make the certificate");
}

// Builds the certificate in the order its parts depend on each other: key and subject, then names
// and extensions, and the signature last. `names` may mix DNS names and addresses;
// canonicalAddress tells them apart.
Cert makeCert(EVP_PKEY *key, const std::vector<std::string> &names, const std::string &commonName)
{
    Cert cert(X509_new());
    unsigned char serial[16];
    // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
    if (!cert || X509_set_version(cert.get(), 2) != 1 || RAND_bytes(serial, sizeof serial) != 1)
        fail("cannot make the certificate");
    // Clearing the top bit keeps the number from being read as negative, and setting the next one
    // keeps the first byte from being zero: 0xff becomes 0x7f and 0x03 becomes 0x43.
    serial[0] = static_cast<unsigned char>((serial[0] & 0x7f) | 0x40); // positive, 16 bytes long
    BIGNUM *number = BN_bin2bn(serial, sizeof serial, nullptr);
    const bool numbered = number && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
    BN_free(number);
    // This points into the certificate and is not freed separately. The same name is set as issuer
    // below, as a self-signed certificate needs.
    X509_NAME *subject = X509_get_subject_name(cert.get());
    // A day back: a client whose clock is a little behind must not find it not yet valid.
    if (!numbered || !X509_gmtime_adj(X509_getm_notBefore(cert.get()), -86400) ||
        !X509_time_adj_ex(X509_getm_notAfter(cert.get()), static_cast<int>(kValidDays), 0, nullptr) ||
        X509_set_pubkey(cert.get(), key) != 1 ||
        X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char *>(commonName.c_str()), -1, -1,
                                   0) != 1 ||
        X509_set_issuer_name(cert.get(), subject) != 1)
        fail("cannot make the certificate");

    // Ownership moves inward: each value to its entry, each entry to this list, which frees them
    // all. The certificate receives an encoded copy.
    const AltNames alt(sk_GENERAL_NAME_new_null());
    for (const auto &name : names) {
        GENERAL_NAME *entry = GENERAL_NAME_new();
        // Clients look for an address among the IP entries and not among the DNS ones, so the kind
        // of entry matters.
        if (canonicalAddress(name)) {
            GENERAL_NAME_set0_value(entry, GEN_IPADD, a2i_IPADDRESS(name.c_str()));
        } else {
            ASN1_IA5STRING *dns = ASN1_IA5STRING_new();
            ASN1_STRING_set(dns, name.data(), static_cast<int>(name.size()));
            GENERAL_NAME_set0_value(entry, GEN_DNS, dns);
        }
        sk_GENERAL_NAME_push(alt.get(), entry);
    }
    if (X509_add1_ext_i2d(cert.get(), NID_subject_alt_name, alt.get(), 0, X509V3_ADD_DEFAULT) != 1)
        fail("cannot make the certificate");
    // The certificate is for a server only and cannot issue others. An EC key signs the handshake
    // and does not encrypt, so digitalSignature is the one usage it needs.
    addExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), NID_key_usage, "critical,digitalSignature");
    addExtension(cert.get(), NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), NID_subject_key_identifier, "hash");
    // The signature covers everything set above; a change made after this point would make it
    // invalid.
    if (X509_sign(cert.get(), key, EVP_sha256()) == 0)
        fail("cannot sign the certificate");
    return cert;
}

// Hashes only the public key, so a certificate made again with the same key keeps its pin.
std::string pinOf(EVP_PKEY *key)
{
    // With a null pointer, i2d_PUBKEY allocates the buffer itself; it is freed below before the
    // result is checked.
    unsigned char *der = nullptr;
    const int size = i2d_PUBKEY(key, &der);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    const bool hashed = size > 0 && EVP_Digest(der, static_cast<std::size_t>(size), digest, &digestSize,
                                               EVP_sha256(), nullptr) == 1;
    OPENSSL_free(der);
    if (!hashed)
        fail("cannot hash the public key");
    // Base64 turns every 3 bytes, or part of them, into 4 characters: a 32-byte digest gives 4 *
    // ((32 + 2) / 3) = 44. The zero byte EVP_EncodeBlock adds falls on the string's own
    // terminator.
    std::string text(std::size_t{4} * ((digestSize + 2) / 3), '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char *>(text.data()), digest, static_cast<int>(digestSize));
    return "sha256/" + text;
}

// Whether `cert` belongs to `key`, names all of `names` and is far from its end.
bool stillFits(X509 *cert, EVP_PKEY *key, const std::vector<std::string> &had,
               const std::vector<std::string> &names)
{
    std::time_t renewFrom = std::time(nullptr) + kRenewDays * 86400;
    // X509_cmp_time gives 0 when it cannot read the time, so "<= 0" also has such a certificate
    // replaced.
    if (X509_check_private_key(cert, key) != 1 || X509_cmp_time(X509_get0_notAfter(cert), &renewFrom) <= 0) {
        ERR_clear_error();
        return false;
    }
    // Names beyond the wanted ones do no harm here. Both lists must already be in canonical form.
    return std::all_of(names.begin(), names.end(), [&had](const std::string &name) {
        return std::find(had.begin(), had.end(), name) != had.end();
    });
}

} // namespace

bool validTlsName(std::string_view name)
{
    if (canonicalAddress(name))
        return true;
    // The wildcard may only lead: "*.example.com" is checked as "example.com", while "*" and
    // "a.*.com" fail on the asterisk.
    if (name.starts_with("*."))
        name.remove_prefix(2);
    if (name.empty() || name.size() > 253)
        return false;
    std::size_t label = 0;
    // Runs one step past the last character, so that the final label ends in the same branch as
    // those that end at a dot.
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '.') {
            // The empty label is tested first, which keeps name[i - 1] from being read at i = 0
            // and refuses "a..b" and a trailing dot. For "-ab", i = 3 and label = 3, so name[i -
            // label] is the leading '-'.
            if (label == 0 || label > 63 || name[i - 1] == '-' || name[i - label] == '-')
                return false;
            label = 0;
        } else if (std::isalnum(static_cast<unsigned char>(name[i])) || name[i] == '-') {
            ++label;
        } else {
            return false;
        }
    }
    return true;
}

// Each source may fail on its own: without a usable host name the addresses are still listed, and
// without the interface list the host name is still returned.
MachineNames machineNames()
{
    MachineNames names;
    // Zero-filled and offered one byte short, so the name is terminated even if it was cut.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0 && validTlsName(host) && !canonicalAddress(host))
        names.hostName = canonicalName(host);
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0)
        return names;
    std::vector<std::string> v4;
    std::vector<std::string> v6;
    for (const ifaddrs *entry = list; entry; entry = entry->ifa_next) {
        // An interface may have no address at all, so the pointer is tested before the family is
        // read.
        if (!entry->ifa_addr || (entry->ifa_flags & IFF_LOOPBACK) || !(entry->ifa_flags & IFF_UP))
            continue;
        char text[INET6_ADDRSTRLEN];
        if (entry->ifa_addr->sa_family == AF_INET) {
            sockaddr_in address{};
            std::memcpy(&address, entry->ifa_addr, sizeof address);
            if (::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text))
                v4.emplace_back(text);
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            sockaddr_in6 address{};
            std::memcpy(&address, entry->ifa_addr, sizeof address);
            // A link-local address means nothing without its interface, which no URL can carry.
            if (!IN6_IS_ADDR_LINKLOCAL(&address.sin6_addr) && !IN6_IS_ADDR_LOOPBACK(&address.sin6_addr) &&
                ::inet_ntop(AF_INET6, &address.sin6_addr, text, sizeof text))
                v6.emplace_back(text);
        }
    }
    ::freeifaddrs(list);
    // An address present on two interfaces is listed once. IPv4 goes in first, whatever order the
    // system gave.
    for (auto &address : v4)
        if (std::find(names.addresses.begin(), names.addresses.end(), address) == names.addresses.end())
            names.addresses.push_back(std::move(address));
    for (auto &address : v6)
        if (std::find(names.addresses.begin(), names.addresses.end(), address) == names.addresses.end())
            names.addresses.push_back(std::move(address));
    return names;
}

SelfSigned ensureSelfSigned(const fs::path &dir, const std::vector<std::string> &names)
{
    fs::create_directories(dir);
    // Applied on every call, so a directory that already existed with wider permissions is
    // narrowed too.
    fs::permissions(dir, fs::perms::owner_all);
    SelfSigned result{dir / "cert.pem", dir / "key.pem", {}};

    Key key;
    if (fs::exists(result.keyFile)) {
        const Bio bio(BIO_new_file(result.keyFile.c_str(), "r"));
        if (bio)
            key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr));
        ERR_clear_error();
        if (!key)
            throw std::runtime_error("cannot read the TLS key " + result.keyFile.string() +
                                     "; to start over with a new key, which every client must then be "
                                     "given again, remove " +
                                     dir.string());
        fs::permissions(result.keyFile, fs::perms::owner_read | fs::perms::owner_write);
    } else {
        key.reset(EVP_EC_gen("P-256"));
        if (!key)
            fail("cannot make a TLS key");
        // The key is on disk before a certificate is made for it. If the start breaks off in
        // between, the next one finds the key and keeps its pin.
        writeFile(result.keyFile, pemOf([&key](BIO *bio) {
                      return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
                  }),
                  0600);
        log::info("tls", "made a new key in ", result.keyFile.string());
    }
    // Set before the early return below, so a caller gets the pin whether or not a certificate is
    // made.
    result.pin = pinOf(key.get());

    std::vector<std::string> wanted;
    // Duplicates go by canonical form: "Localhost", "localhost", "0:0::1" and "::1" leave
    // "localhost" and "::1".
    for (const auto &name : names)
        if (auto canonical = canonicalName(name);
            std::find(wanted.begin(), wanted.end(), canonical) == wanted.end())
            wanted.push_back(std::move(canonical));
    std::vector<std::string> had;
    if (const Cert existing = readCert(result.certFile)) {
        for (const auto &name : altNames(existing.get()))
            had.push_back(canonicalName(name));
        if (stillFits(existing.get(), key.get(), had, wanted))
            return result;
    }
    // The names it had stay: a client may reach the server by one that is not asked for today.
    std::vector<std::string> all = wanted;
    // A certificate with a and b, asked for b and c, is made again for b, c and a.
    for (auto &name : had)
        if (std::find(all.begin(), all.end(), name) == all.end())
            all.push_back(std::move(name));
    // The common name is the first real DNS name, wanted ones before old ones. X.509 allows it 64
    // characters, so a longer name appears only among the alternative names; with no candidate a
    // fixed name stands in.
    const auto hostName = std::find_if(all.begin(), all.end(), [](const std::string &name) {
        return !canonicalAddress(name) && name != "localhost" && name.size() <= 64;
    });
    const Cert cert = makeCert(key.get(), all, hostName != all.end() ? *hostName : "vellmoor-backend");
    writeFile(result.certFile, pemOf([&cert](BIO *bio) { return PEM_write_bio_X509(bio, cert.get()); }),
              0644);
    std::string list;
    for (const auto &name : all)
        list += (list.empty() ? "" : ", ") + name;
    log::info("tls", "made a certificate for ", list, " in ", result.certFile.string());
    return result;
}

// Gives the names as the certificate spells them, without lower-casing; a missing or unreadable
// file gives an empty list.
std::vector<std::string> certificateNames(const fs::path &certFile)
{
    const Cert cert = readCert(certFile);
    return cert ? altNames(cert.get()) : std::vector<std::string>{};
}

} // namespace vb::http
