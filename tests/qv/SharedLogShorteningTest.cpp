#include "TempHome.h"
#include "qv/Diagnostics.h"

#include <gtest/gtest.h>

#include "support/Waiting.h"

#include <cstdlib>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace
{
using qv::Diagnostics;

//==============================================================================
// One host process appends numbered lines without pause while new host processes find the log
// full and shorten it, again and again. The shortening keeps only the newest lines, so the
// numbers that survive must run on without a gap up to the writer's last one: a line appended
// while the log was being replaced must land in the new file, not in the one replaced.
constexpr const char* kWriterHome = "NIMBRA_SHORTEN_WRITER_HOME";
constexpr int kShortenings = 6;
constexpr juce::int64 kFull = 1048576;

// Varying lengths, so that a torn line cannot pass for a whole one.
juce::String numberedMessage (int number)
{
    return "number " + juce::String (number) + " " + juce::String::repeatedString ("y", number % 61) + " end";
}

// The log's whole lines as they stand (a line still being written at the end is left out).
struct Snapshot
{
    std::vector<int> numbers;
    int last = -1; // the writer's own count of its last line, from its closing line
    std::vector<std::string> malformed;
};

Snapshot readSnapshot (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    std::string bytes (static_cast<const char*> (block.getData()), block.getSize());
    bytes.erase (bytes.rfind ('\n') == std::string::npos ? 0 : bytes.rfind ('\n') + 1);

    const std::regex fileLine (R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}  s=[0-9a-f]{8} #1  (.*))");
    const std::regex numbered (R"(number (\d+) (y*) end)");
    const std::regex last (R"(last (\d+))");
    Snapshot result;
    std::string::size_type start = 0;
    for (auto end = bytes.find ('\n'); end != std::string::npos; start = end + 1, end = bytes.find ('\n', start))
    {
        const auto text = bytes.substr (start, end - start);
        std::smatch parts, message;
        bool whole = std::regex_match (text, parts, fileLine);
        const std::string body = whole ? parts[1].str() : std::string();
        if (whole && std::regex_match (body, message, numbered))
        {
            const int number = std::stoi (message[1]);
            whole = message[2].length() == (long) (number % 61);
            if (whole)
                result.numbers.push_back (number);
        }
        else if (whole && std::regex_match (body, message, last))
            result.last = std::stoi (message[1]);
        else if (whole)
            whole = body.rfind ("opened (", 0) == 0 || body.rfind ("closed (", 0) == 0;

        if (!whole)
            result.malformed.push_back (text);
    }
    return result;
}

// Gaps in the numbering, as (last number before, first number after).
void collectGaps (const Snapshot& snapshot, std::set<std::pair<int, int>>& gaps)
{
    for (size_t i = 1; i < snapshot.numbers.size(); ++i)
        if (snapshot.numbers[i] != snapshot.numbers[i - 1] + 1)
            gaps.insert ({ snapshot.numbers[i - 1], snapshot.numbers[i] });
}

TEST (SharedLogShortening, NoLineOfAWriterIsLostWhileOthersShortenTheLog)
{
    const qvtest::TempHome home;
    const auto file = home.logFile();
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();

    juce::ChildProcess writer;
    ::setenv (kWriterHome, home.path().getFullPathName().toRawUTF8(), 1);
    const bool started = writer.start (juce::StringArray{ self, "--gtest_also_run_disabled_tests",
                                                          "--gtest_filter=SharedLogShortening.DISABLED_Writer" });
    ::unsetenv (kWriterHome);
    ASSERT_TRUE (started);

    // Each shortening keeps only the last quarter of the log, so the lines around it are looked
    // at before the next one: once the log is full again, the place of the last shortening is
    // still in it.
    std::set<std::pair<int, int>> gaps;
    std::vector<std::string> malformed;
    for (int round = 0; round <= kShortenings; ++round)
    {
        juce::int64 seen = 0;
        const bool full = testsupport::waitUntil (
            [&]
            {
                seen = file.getSize();
                return seen >= kFull || !writer.isRunning();
            });
        ASSERT_TRUE (full && writer.isRunning())
            << "round " << round << ": awaited a log of 1 MiB from a running writer; the log has " << seen
            << " bytes, the writer " << (writer.isRunning() ? "runs" : "ended: " + writer.readAllProcessOutput());

        const auto snapshot = readSnapshot (file);
        collectGaps (snapshot, gaps);
        malformed.insert (malformed.end(), snapshot.malformed.begin(), snapshot.malformed.end());
        if (round == kShortenings)
            break;

        // What a new host process does at its first monitor.
        {
            const juce::ScopedLock lock (Diagnostics::fileLock());
            Diagnostics::shortenIfFull (file);
        }
        EXPECT_LT (file.getSize(), kFull) << "round " << round << ": the log was not shortened";
    }

    home.path().getChildFile ("stop").create();
    const auto output = writer.readAllProcessOutput();
    ASSERT_EQ (writer.getExitCode(), 0u) << output;
    ASSERT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;

    const auto final = readSnapshot (file);
    collectGaps (final, gaps);
    malformed.insert (malformed.end(), final.malformed.begin(), final.malformed.end());
    EXPECT_TRUE (malformed.empty()) << malformed.size() << " broken line(s), the first: " << malformed.front();
    ASSERT_FALSE (final.numbers.empty());
    EXPECT_EQ (final.numbers.back(), final.last) << "the writer's newest lines are missing";

    int lost = 0;
    for (const auto& [before, after] : gaps)
        lost += after - before - 1;
    EXPECT_EQ (lost, 0) << gaps.size() << " gap(s) in the numbering over " << kShortenings << " shortenings";
}

TEST (SharedLogShortening, DISABLED_Writer)
{
    const char* folder = std::getenv (kWriterHome);
    ASSERT_NE (folder, nullptr);
    testsupport::pointHomeAt (folder);
    const auto stop = juce::File (folder).getChildFile ("stop");

    Diagnostics monitor;
    int number = 0;
    for (; !stop.existsAsFile(); ++number)
        monitor.log (numberedMessage (number));
    monitor.log ("last " + juce::String (number - 1));
}
} // namespace
