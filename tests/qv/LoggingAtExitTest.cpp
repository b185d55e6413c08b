#include "TempHome.h"
#include "processor/NimbraVeskMiniProcessor.h"
#include "qv/Diagnostics.h"

#include <gtest/gtest.h>

#include "support/RunToEnd.h"
#include "support/Waiting.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <regex>
#include <string>
#include <system_error>
#include <thread>

// A host may call exit() while its other threads still work with the plug-in: loading a state,
// logging. The exit handlers then destroy the process's statics under those threads. Each run is
// a child process of this test binary (the disabled test below) whose main thread calls exit()
// while writer threads log and loader threads load and save states; the child must end without a
// crash or a sanitizer report, and every line it left in the log must be whole and true: its own
// session id, a known instance and a message one of its threads wrote.
namespace
{
constexpr const char* kChildHome = "NIMBRA_EXIT_CHILD_HOME";
constexpr int kWriters = 3;
constexpr int kLoaders = 2;
constexpr int kRoundsBeforeExit = 20; // of every thread, so that all of them are busy when exit() comes
constexpr int kRuns = 12;

juce::String writerMessage (int writer, int line)
{
    return "writer " + juce::String (writer) + " line " + juce::String (line) + " "
           + juce::String::repeatedString ("x", line % 53) + " end";
}
} // namespace

TEST (LoggingAtExit, LinesWrittenWhileTheProcessExitsAreWholeAndTrue)
{
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
    const std::regex fileLine (R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}  s=([0-9a-f]{8}) #([0-9]+)  (.*))");
    const std::regex writerLine (R"(writer (\d) line (\d+) (x*) end)");
    const std::regex stateLine (R"(state loaded: \d+ bytes, <NimbraVeskMiniParameters>)");

    for (int run = 0; run < kRuns; ++run)
    {
        SCOPED_TRACE ("run " + std::to_string (run));
        const qvtest::TempHome home;
        std::string output;
        const auto ending = testsupport::runToEnd (
            { self, "--gtest_also_run_disabled_tests", "--gtest_filter=LoggingAtExit.DISABLED_Child" },
            { std::string (kChildHome) + "=" + home.path().getFullPathName().toStdString() }, output);
        ASSERT_EQ (ending, "exit 0") << output;

        std::smatch announced;
        ASSERT_TRUE (std::regex_search (output, announced, std::regex ("session ([0-9a-f]{8})\n"))) << output;
        const std::string session = announced[1];

        int writerLines = 0;
        for (const auto& line : home.fileLines())
        {
            const auto text = line.toStdString();
            std::smatch parts, writer;
            ASSERT_TRUE (std::regex_match (text, parts, fileLine)) << "not a whole line: " << text;
            EXPECT_EQ (parts[1].str(), session) << text;
            const int instance = std::stoi (parts[2]);
            EXPECT_TRUE (instance == 1 || instance == 2) << text;

            const std::string message = parts[3];
            if (std::regex_match (message, writer, writerLine))
            {
                ++writerLines;
                EXPECT_EQ (writer[3].length(), (size_t) (std::stoi (writer[2]) % 53)) << text;
            }
            else
            {
                EXPECT_TRUE (std::regex_match (message, stateLine) || message.rfind ("opened (", 0) == 0
                             || message.rfind ("prepared ", 0) == 0)
                    << "not a line of this program: " << text;
            }
        }
        EXPECT_GE (writerLines, kWriters * kRoundsBeforeExit);
    }
}

TEST (LoggingAtExit, DISABLED_Child)
{
    const char* folder = std::getenv (kChildHome);
    ASSERT_NE (folder, nullptr);
    // exit() skips the destructor that would remove the fresh home the test runner made.
    if (const char* runnersHome = std::getenv ("HOME"))
    {
        std::error_code ignored;
        std::filesystem::remove_all (runnersHome, ignored);
    }
    testsupport::pointHomeAt (folder);

    // A host that exits leaves its plug-ins alive: they are never deleted.
    static std::array<NimbraVeskMiniProcessor*, 2> plugins{ new NimbraVeskMiniProcessor(),
                                                            new NimbraVeskMiniProcessor() };
    static auto* const state = new juce::MemoryBlock(); // a static the exit handlers would free under the loaders
    plugins[0]->prepareToPlay (48000.0, 512);
    plugins[0]->getStateInformation (*state);

    static std::array<std::atomic<int>, kWriters + kLoaders> rounds{};
    for (int w = 0; w < kWriters; ++w)
        std::thread (
            [w]
            {
                for (int line = 0;; ++line)
                {
                    plugins[(size_t) w % 2]->diagnostics.log (writerMessage (w, line));
                    rounds[(size_t) w].fetch_add (1);
                }
            })
            .detach();
    for (int l = 0; l < kLoaders; ++l)
        std::thread (
            [l]
            {
                for (;;)
                {
                    auto& plugin = *plugins[(size_t) l % 2];
                    plugin.setStateInformation (state->getData(), (int) state->getSize());
                    juce::MemoryBlock saved;
                    plugin.getStateInformation (saved);
                    rounds[(size_t) (kWriters + l)].fetch_add (1);
                }
            })
            .detach();

    ASSERT_TRUE (testsupport::waitUntil (
        []
        {
            for (auto& r : rounds)
                if (r.load() < kRoundsBeforeExit)
                    return false;
            return true;
        }));

    std::cout << "session " << qv::Diagnostics::sessionId() << std::endl;
    std::exit (0);
}
