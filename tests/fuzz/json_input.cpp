// Untrusted JSON (common/json_input.h): request bodies, realtime frames, token headers. A document
// is refused exactly when it is not JSON (a NUL anywhere included) or nests deeper than the limit;
// an accepted one is the value the plain parser builds, and it writes out to text that is accepted
// again as the same value. The limit is checked at its default and at a small one that short
// inputs reach.
#include "common/json_input.h"

#include "fuzz_check.h"
#include "json_depth.h"

namespace {

void check(std::string_view text, int maxDepth)
{
    const auto [plain, deepest] = vb::fuzz::parseWithDepth(text);
    const auto untrusted = vb::parseUntrusted(text, maxDepth);
    // The plain parser stops at a NUL and reads what came before as the document; JSON text
    // cannot hold a NUL anywhere, so such text is not a document.
    const bool wanted =
        text.find('\0') == std::string_view::npos && !plain.is_discarded() && deepest <= maxDepth;
    FUZZ_CHECK(untrusted.has_value() == wanted);
    if (!untrusted)
        return;
    FUZZ_CHECK(*untrusted == plain);
    const auto again = vb::parseUntrusted(untrusted->dump(), maxDepth);
    FUZZ_CHECK(again && *again == *untrusted);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto text = vb::fuzz::text(data, size);
    check(text, vb::kMaxJsonDepth);
    check(text, 3);
    return 0;
}
