/*
 * Formats log lines and hands each one whole to the installed sink, or to stderr when there is
 * none. write does the formatting before it takes g_sinkMutex, so threads wait for each other only
 * during output. It does not look at the level: that filter is enabled, which the templates in the
 * header ask before they join a message.
 */
#include "common/log.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <mutex>
#include <unistd.h>

namespace vb::log {

namespace {

std::atomic<Level> g_level{Level::Info};

// One mutex for the sink and its calls: a line is handed over whole before the next begins,
// and a sink being replaced is never in use.
std::mutex g_sinkMutex;
Sink g_sink;

void writeToStderr(std::string_view line)
{
    // ::write may take only part of the line, so the rest is sent until nothing is left; a
    // signal's EINTR just repeats the attempt.
    while (!line.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // nowhere left to report it
        line.remove_prefix(static_cast<std::size_t>(n));
    }
}

void appendTimestamp(std::string &out)
{
    const auto now = std::chrono::system_clock::now();
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    out.append(text, length);
    // strftime has no milliseconds, so three digits are added by hand, zeros kept: 318 gives '3',
    // '1', '8' and 7 gives "007".
    const char fraction[] = {'.', static_cast<char>('0' + millis / 100),
                             static_cast<char>('0' + millis / 10 % 10), static_cast<char>('0' + millis % 10),
                             'Z'};
    out.append(fraction, sizeof fraction);
}

void appendEscaped(std::string &out, std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    for (const char c : text) {
        // Unsigned, because a plain char may be negative and UTF-8 bytes from 0x80 up would then
        // compare below 0x20; such bytes pass unchanged, while 0x1b becomes \x1b.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (byte < 0x20 || byte == 0x7f) {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        } else
            out += c;
    }
}

} // namespace

std::string_view levelName(Level level)
{
    switch (level) {
    case Level::Error:
        return "error";
    case Level::Warning:
        return "warning";
    case Level::Info:
        return "info";
    case Level::Debug:
        return "debug";
    }
    return "unknown";
}

std::optional<Level> parseLevel(std::string_view text)
{
    for (const Level level : {Level::Error, Level::Warning, Level::Info, Level::Debug})
        if (text == levelName(level))
            return level;
    return std::nullopt;
}

void setLevel(Level level)
{
    g_level.store(level, std::memory_order_relaxed);
}

Level level()
{
    return g_level.load(std::memory_order_relaxed);
}

bool enabled(Level level)
{
    // Relies on the enumerators running from most to least severe: at Info (2), Warning (1) passes
    // and Debug (3) does not.
    return level <= g_level.load(std::memory_order_relaxed);
}

void setSink(Sink sink)
{
    std::lock_guard lock(g_sinkMutex);
    g_sink = std::move(sink);
}

std::string formatLine(Level level, const Source &source, std::string_view message)
{
    std::string line;
    line.reserve(64 + source.requestId.size() + message.size());
    appendTimestamp(line);
    line += ' ';
    line += levelName(level);
    line += ' ';
    line += source.module;
    if (!source.requestId.empty()) {
        line += " req=";
        line += source.requestId;
    }
    line += ' ';
    appendEscaped(line, message);
    return line;
}

void write(Level level, const Source &source, std::string_view message)
{
    std::string line = formatLine(level, source, message);
    line += '\n';
    // The sink runs with this lock held, so it must not log or call setSink itself: the mutex is
    // not recursive.
    std::lock_guard lock(g_sinkMutex);
    if (g_sink)
        g_sink(line);
    else
        writeToStderr(line);
}

} // namespace vb::log
