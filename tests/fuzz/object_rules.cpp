// The storage service's name and header rules (storage/object_rules.h), fed as the service feeds
// them: the object name from the URL after percent-decoding, the Content-Type against a bucket's
// list, a UUID, a Range header. Input: the URL's name, the content type, an allowed-types entry,
// then the Range header, one per line.
#include "storage/object_rules.h"

#include "fuzz_check.h"
#include "http/message.h"

#include <algorithm>
#include <cctype>
#include <charconv>

using namespace vb::storage;

namespace {

std::string upper(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
    return out;
}

void checkName(const std::string &name)
{
    if (!isValidObjectName(name))
        return;
    // A valid name cannot lead out of its bucket, whatever joins its segments.
    FUZZ_CHECK(!name.empty() && name.size() <= kMaxObjectNameBytes && name.front() != '/' &&
               name.back() != '/');
    FUZZ_CHECK(name.find("//") == std::string::npos);
    FUZZ_CHECK(std::all_of(name.begin(), name.end(),
                           [](unsigned char c) { return c >= 0x20 && c < 0x7f && c != '\\'; }));
    const std::string wrapped = "/" + name + "/";
    FUZZ_CHECK(wrapped.find("/../") == std::string::npos && wrapped.find("/./") == std::string::npos);
}

void checkRange(std::string_view header, std::uint64_t size)
{
    const auto range = parseRange(header, size);
    if (!range)
        return;
    if (range->length == 0) // not satisfiable
        return;
    FUZZ_CHECK(range->first < size);
    FUZZ_CHECK(range->length <= size - range->first);
    // The range it answers with reads back as itself.
    const std::string again =
        "bytes=" + std::to_string(range->first) + "-" + std::to_string(range->first + range->length - 1);
    const auto reread = parseRange(again, size);
    FUZZ_CHECK(reread && reread->first == range->first && reread->length == range->length);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto fields = vb::fuzz::fields(vb::fuzz::text(data, size), 4);

    checkName(vb::http::percentDecode(fields[0], false));
    checkName(std::string(fields[0]));

    const std::string_view type = fields[1];
    const std::vector<std::string> allowed{std::string(fields[2])};
    const bool anyType = mimeTypeAllowed(type, {});
    const bool listed = mimeTypeAllowed(type, allowed);
    FUZZ_CHECK(!listed || anyType);                                         // a list only narrows
    FUZZ_CHECK(listed == mimeTypeAllowed(upper(type), {upper(fields[2])})); // case does not matter
    FUZZ_CHECK(!listed || mimeTypeAllowed(type, {"other/thing", std::string(fields[2])}));
    if (anyType)
        FUZZ_CHECK(type.find('/') != std::string_view::npos);

    if (isUuid(fields[0]))
        FUZZ_CHECK(isUuid(upper(fields[0])));

    for (const std::uint64_t bodySize : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{1000}, UINT64_MAX})
        checkRange(fields[3], bodySize);
    return 0;
}
