// The server's log: which lines a level lets through (and that the others cost no formatting),
// the shape of a line, lines from many threads at once, and the level's option.
#include "case_name.h"
#include "common/log.h"
#include "common/options.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iomanip>
#include <latch>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace log = vb::log;
using log::Level;

// Captures every line; restores the default level and stderr afterwards.
class LogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        log::setSink([this](std::string_view line) {
            std::lock_guard lock(m_mutex);
            m_lines.emplace_back(line);
        });
    }
    void TearDown() override
    {
        log::setSink({});
        log::setLevel(Level::Info);
    }
    std::vector<std::string> lines()
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// Counts how often it is formatted: a filtered line must not format its parts.
struct Counted {
    int *formatted;
};
std::ostream &operator<<(std::ostream &out, const Counted &counted)
{
    ++*counted.formatted;
    return out << "counted";
}

struct LevelCase {
    std::string name;
    Level configured;
    Level line;
    bool written;
};

void PrintTo(const LevelCase &levelCase, std::ostream *out)
{
    *out << levelCase.name;
}

class LogLevelTest : public LogTest, public ::testing::WithParamInterface<LevelCase>
{
};

TEST_P(LogLevelTest, WritesOnlyWhatTheLevelLetsThrough)
{
    const LevelCase &c = GetParam();
    log::setLevel(c.configured);
    int formatted = 0;
    log::at(c.line, "http", "part ", Counted{&formatted});
    EXPECT_EQ(lines().size(), c.written ? 1U : 0U);
    EXPECT_EQ(formatted, c.written ? 1 : 0);
    EXPECT_EQ(log::enabled(c.line), c.written);
}

std::vector<LevelCase> levelCases()
{
    const std::pair<Level, const char *> levels[] = {
        {Level::Error, "error"}, {Level::Warning, "warning"}, {Level::Info, "info"}, {Level::Debug, "debug"}};
    // configured -> the line levels it writes
    const std::map<Level, std::vector<Level>> writes = {
        {Level::Error, {Level::Error}},
        {Level::Warning, {Level::Error, Level::Warning}},
        {Level::Info, {Level::Error, Level::Warning, Level::Info}},
        {Level::Debug, {Level::Error, Level::Warning, Level::Info, Level::Debug}},
    };
    std::vector<LevelCase> cases;
    for (const auto &[configured, configuredName] : levels)
        for (const auto &[line, lineName] : levels) {
            const auto &written = writes.at(configured);
            cases.push_back({std::string(configuredName) + " set, " + lineName + " line", configured, line,
                             std::find(written.begin(), written.end(), line) != written.end()});
        }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Levels, LogLevelTest, ::testing::ValuesIn(levelCases()), CaseName());

// Seconds since the epoch of a line's "YYYY-MM-DDTHH:MM:SS.mmmZ", in milliseconds.
std::int64_t stampMillis(const std::string &stamp)
{
    std::tm utc{};
    std::istringstream in(stamp);
    in >> std::get_time(&utc, "%Y-%m-%dT%H:%M:%S");
    return static_cast<std::int64_t>(timegm(&utc)) * 1000 + std::stoi(stamp.substr(20, 3));
}

std::int64_t nowMillis()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TEST_F(LogTest, LineCarriesUtcTimeLevelModuleRequestAndMessage)
{
    // A local zone far from UTC: a stamp in local time would land hours off.
    const char *zone = std::getenv("TZ");
    const std::string savedZone = zone ? zone : "";
    setenv("TZ", "Pacific/Kiritimati", 1);
    tzset();
    const auto before = nowMillis();
    log::warning({"storage", "3f2a9c0d17e4b865"}, "upload of ", 42, " bytes failed");
    log::info("realtime", "change stream resumed");
    const auto after = nowMillis();
    if (zone)
        setenv("TZ", savedZone.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();

    const auto written = lines();
    ASSERT_EQ(written.size(), 2U);
    const std::regex shape(R"(^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z) (.*)\n$)");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(written[0], match, shape)) << written[0];
    EXPECT_EQ(match[2], "warning storage req=3f2a9c0d17e4b865 upload of 42 bytes failed");
    const auto stamp = stampMillis(match[1]);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    ASSERT_TRUE(std::regex_match(written[1], match, shape)) << written[1];
    EXPECT_EQ(match[2], "info realtime change stream resumed");
}

TEST_F(LogTest, OneEventStaysOneLine)
{
    // Database errors come with DETAIL lines; a name in a path may carry anything.
    const std::pair<std::string, std::string> cases[] = {
        {"first\nsecond", "first\\nsecond"},   {"carriage\r\nreturn", "carriage\\r\\nreturn"},
        {"tab\there", "tab\\there"},           {std::string("nul\0bell\a", 9), "nul\\x00bell\\x07"},
        {"escape\x1b[31m", "escape\\x1b[31m"}, {"ñandú ✓", "ñandú ✓"},
    };
    for (const auto &[message, expected] : cases) {
        log::error("rest", message);
        const std::string line = lines().back();
        EXPECT_EQ(line.find('\n'), line.size() - 1) << expected;
        EXPECT_TRUE(line.ends_with(" error rest " + expected + "\n")) << line;
    }
}

// Lines long enough that a write torn in two would show, from several threads at once.
constexpr int kThreads = 8;
constexpr int kLinesPerThread = 200;

std::string payload(int thread, int index)
{
    return "thread " + std::to_string(thread) + " line " + std::to_string(index) + " " +
           std::string(3000 + index, static_cast<char>('a' + thread));
}

void writeFromThreads()
{
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &start] {
            start.arrive_and_wait();
            for (int i = 0; i < kLinesPerThread; ++i)
                log::info({"cluster", "00000000000000" + std::to_string(10 + t)}, payload(t, i));
        });
    for (auto &thread : threads)
        thread.join();
}

void expectWhole(const std::string &text)
{
    std::istringstream in(text);
    std::string line;
    const std::regex head(R"(^\S+ info cluster req=00000000000000(\d\d) thread (\d+) line (\d+) )");
    std::map<std::pair<int, int>, int> seen;
    while (std::getline(in, line)) {
        std::smatch match;
        ASSERT_TRUE(std::regex_search(line, match, head)) << line.substr(0, 120);
        const int thread = std::stoi(match[2]);
        const int index = std::stoi(match[3]);
        EXPECT_EQ(std::stoi(match[1]), 10 + thread);
        // The rest of the line is exactly what that thread wrote: nothing of another line inside.
        EXPECT_EQ(line.substr(static_cast<std::size_t>(match.position(2)) - 7), payload(thread, index))
            << line.substr(0, 120);
        ++seen[{thread, index}];
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLinesPerThread));
    for (const auto &[key, count] : seen)
        EXPECT_EQ(count, 1) << key.first << "/" << key.second;
}

TEST_F(LogTest, LinesFromManyThreadsReachASinkOneAtATime)
{
    // The sink dawdles over each line; a second call arriving meanwhile is an overlap.
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::mutex textMutex;
    std::string text;
    log::setSink([&](std::string_view line) {
        if (inside.fetch_add(1) != 0)
            ++overlaps;
        for (int i = 0; i < 3; ++i)
            std::this_thread::yield();
        {
            std::lock_guard lock(textMutex);
            text += line;
        }
        --inside;
    });
    writeFromThreads();
    log::setSink({});
    EXPECT_EQ(overlaps, 0);
    expectWhole(text);
}

TEST_F(LogTest, LinesFromManyThreadsReachStderrWhole)
{
    char path[] = "/tmp/vellmoor-log-test.XXXXXX";
    const int file = mkstemp(path);
    ASSERT_GE(file, 0);
    std::fflush(stderr);
    const int savedStderr = dup(STDERR_FILENO);
    dup2(file, STDERR_FILENO);
    log::setSink({});
    writeFromThreads();
    dup2(savedStderr, STDERR_FILENO);
    close(savedStderr);
    close(file);
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unlink(path);
    expectWhole(text);
}

// --log-level and VELLMOOR_LOG_LEVEL: the option wins, either alone serves, anything else is a
// usage error that names what was given.
struct OptionCase {
    std::string name;
    std::vector<std::string> words; // after "serve --data /tmp/x"
    const char *environment;        // VELLMOOR_LOG_LEVEL, or nullptr for unset
    std::optional<Level> level;     // nullopt: refused
    std::string refusal;            // part of the message
};

void PrintTo(const OptionCase &optionCase, std::ostream *out)
{
    *out << optionCase.name;
}

class LogLevelOptionTest : public ::testing::TestWithParam<OptionCase>
{
protected:
    void TearDown() override { unsetenv("VELLMOOR_LOG_LEVEL"); }
};

TEST_P(LogLevelOptionTest, ChoosesTheLevel)
{
    const OptionCase &c = GetParam();
    if (c.environment)
        setenv("VELLMOOR_LOG_LEVEL", c.environment, 1);
    else
        unsetenv("VELLMOOR_LOG_LEVEL");
    std::vector<std::string> words = {"vellmoor-backend", "serve", "--data", "/tmp/x"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    std::vector<char *> argv;
    for (auto &word : words)
        argv.push_back(word.data());
    if (c.level) {
        EXPECT_EQ(vb::parseOptions(static_cast<int>(argv.size()), argv.data()).logLevel, *c.level);
        return;
    }
    try {
        vb::parseOptions(static_cast<int>(argv.size()), argv.data());
        ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument &error) {
        EXPECT_NE(std::string(error.what()).find(c.refusal), std::string::npos) << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Options, LogLevelOptionTest,
    ::testing::Values(
        OptionCase{"default", {}, nullptr, Level::Info, ""},
        OptionCase{"option", {"--log-level", "debug"}, nullptr, Level::Debug, ""},
        OptionCase{"environment", {}, "warning", Level::Warning, ""},
        OptionCase{"empty environment", {}, "", Level::Info, ""},
        OptionCase{"option over environment", {"--log-level", "error"}, "debug", Level::Error, ""},
        OptionCase{"option over a bad environment", {"--log-level", "info"}, "loud", Level::Info, ""},
        OptionCase{"unknown option value",
                   {"--log-level", "verbose"},
                   nullptr,
                   std::nullopt,
                   "--log-level needs one of error, warning, info, debug, not \"verbose\""},
        OptionCase{"upper case", {"--log-level", "DEBUG"}, nullptr, std::nullopt, "not \"DEBUG\""},
        OptionCase{"missing value", {"--log-level"}, nullptr, std::nullopt, "--log-level needs a value"},
        OptionCase{"unknown environment value",
                   {},
                   "trace",
                   std::nullopt,
                   "VELLMOOR_LOG_LEVEL needs one of error, warning, info, debug, not \"trace\""}),
    CaseName());

} // namespace
