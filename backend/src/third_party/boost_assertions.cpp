// Where Boost's debug assertions (BOOST_ASSERT in Beast and Asio) go in builds without NDEBUG:
// the sanitizer and fuzz builds. Release builds compile them out, as Boost does by default.
#include <boost/assert.hpp>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

// Boost 1.74's chunked-body parser asserts that a final chunk ("0\r\n") is handed over again
// with at least 5 bytes, but a client may send one more byte after it, and the code after the
// assertion handles exactly that (it asks for more). Beast corrected the assertion in 2024
// (boostorg/beast pull request 2861); until Debian's Boost has it, this one is let through.
bool knownWrong(std::string_view expr, std::string_view file)
{
    return expr == "n >= 5" && file.ends_with("boost/beast/http/impl/basic_parser.ipp");
}

} // namespace

namespace boost {

void assertion_failed_msg(char const *expr, char const *msg, char const *function, char const *file,
                          long line)
{
    if (knownWrong(expr, file))
        return;
    std::fprintf(stderr, "%s:%ld: %s: Boost assertion `%s' failed%s%s\n", file, line, function, expr,
                 msg ? ": " : "", msg ? msg : "");
    std::abort();
}

void assertion_failed(char const *expr, char const *function, char const *file, long line)
{
    assertion_failed_msg(expr, nullptr, function, file, line);
}

} // namespace boost
