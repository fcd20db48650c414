// The server's diagnostic log: one line per event, written whole from any thread.
//
//   2026-03-01T09:15:02.318Z warning rest req=3f2a9c0d17e4b865 database unavailable: ...
//
// Parts of a message are joined only when their level is on, so a debug line on a busy path
// costs one comparison while debug is off. What reaches the log is for the operator: never a
// header value, a body, a query string or a key.
#pragma once

#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace vb::log {

// From the most to the least severe; a configured level lets through itself and everything above.
enum class Level { Error, Warning, Info, Debug };

std::string_view levelName(Level level);
// "error", "warning", "info" or "debug"; nullopt for anything else.
std::optional<Level> parseLevel(std::string_view text);

void setLevel(Level level);
Level level();
bool enabled(Level level);

// Receives each finished line, newline included, one call at a time. An empty sink restores
// stderr.
using Sink = std::function<void(std::string_view line)>;
void setSink(Sink sink);

// Where a line comes from: the module, and the request it belongs to, if any.
struct Source {
    // Implicit, so that a line outside any request names just its module: log::info("cluster", ...).
    Source(const char *name) : module(name) {}
    Source(std::string_view name, std::string_view request = {}) : module(name), requestId(request) {}
    std::string_view module;
    std::string_view requestId;
};

// The finished line, without the trailing newline: the message's control characters are
// escaped, so that one event stays one line whatever an error message carries.
std::string formatLine(Level level, const Source &source, std::string_view message);
void write(Level level, const Source &source, std::string_view message);

template <class... Parts> void at(Level level, const Source &source, const Parts &...parts)
{
    if (!enabled(level))
        return;
    std::ostringstream message;
    (message << ... << parts);
    write(level, source, message.view());
}

template <class... Parts> void error(const Source &source, const Parts &...parts)
{
    at(Level::Error, source, parts...);
}
template <class... Parts> void warning(const Source &source, const Parts &...parts)
{
    at(Level::Warning, source, parts...);
}
template <class... Parts> void info(const Source &source, const Parts &...parts)
{
    at(Level::Info, source, parts...);
}
template <class... Parts> void debug(const Source &source, const Parts &...parts)
{
    at(Level::Debug, source, parts...);
}

} // namespace vb::log
