#include "TempHome.h"
#include "qv/Diagnostics.h"

#include <gtest/gtest.h>

#include "support/Waiting.h"

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace
{
using qv::Diagnostics;

//==============================================================================
// Several host processes append to one log at the same moment. The writers are child processes
// of this test binary, each running only the disabled test below: they construct their monitor,
// say they are ready, wait for the signal to go and then log as fast as they can.
constexpr const char* kWriterHome = "NIMBRA_WRITER_HOME";
constexpr const char* kWriterNumber = "NIMBRA_WRITER_NUMBER";
constexpr int kWriters = 4;
constexpr int kLinesPerWriter = 5000;

// Lines of varying length, so that a torn or overwritten line cannot pass for a whole one.
juce::String writerMessage (int writer, int line)
{
    return "writer " + juce::String (writer) + " line " + juce::String (line) + " "
           + juce::String::repeatedString ("x", line % 97) + " end";
}

TEST (SharedLogFile, LinesOfProcessesWritingAtOnceArriveWholeAndAllOfThem)
{
    const qvtest::TempHome home;
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();

    std::vector<std::unique_ptr<juce::ChildProcess>> writers;
    ::setenv (kWriterHome, home.path().getFullPathName().toRawUTF8(), 1);
    for (int w = 1; w <= kWriters; ++w)
    {
        ::setenv (kWriterNumber, std::to_string (w).c_str(), 1);
        auto child = std::make_unique<juce::ChildProcess>();
        ASSERT_TRUE (child->start (juce::StringArray{ self, "--gtest_also_run_disabled_tests",
                                                      "--gtest_filter=SharedLogFile.DISABLED_Writer" }));
        writers.push_back (std::move (child));
    }
    ::unsetenv (kWriterHome);
    ::unsetenv (kWriterNumber);

    // Waits until every writer is ready, or one has ended early (its output then says why).
    const bool waited = testsupport::waitUntil (
        [&]
        {
            for (int w = 1; w <= kWriters; ++w)
                if (!home.path().getChildFile ("ready-" + juce::String (w)).existsAsFile()
                    && writers[(size_t) w - 1]->isRunning())
                    return false;
            return true;
        });
    home.path().getChildFile ("go").create();
    ASSERT_TRUE (waited);

    for (auto& child : writers)
    {
        const auto output = child->readAllProcessOutput();
        EXPECT_EQ (child->getExitCode(), 0u) << output;
        EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;
    }

    // Every physical line must be one whole file line; every writer's lines must all be there,
    // once each and in the order it wrote them.
    const std::regex fileLine (R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}  s=([0-9a-f]{8}) #1  (.*))");
    const std::regex writerLine (R"(writer (\d+) line (\d+) (x*) end)");
    std::map<int, std::vector<int>> linesByWriter;
    std::set<std::string> sessions;
    int opened = 0, closed = 0, malformed = 0;

    for (const auto& line : home.fileLines())
    {
        const auto text = line.toStdString();
        std::smatch parts;
        if (!std::regex_match (text, parts, fileLine))
        {
            if (++malformed <= 5)
                ADD_FAILURE() << "not a whole line: " << text;
            continue;
        }
        sessions.insert (parts[1]);
        const std::string message = parts[2];
        std::smatch writer;
        if (std::regex_match (message, writer, writerLine))
        {
            const int w = std::stoi (writer[1]), i = std::stoi (writer[2]);
            if (writer[3].length() != (long) (i % 97))
                ++malformed;
            linesByWriter[w].push_back (i);
        }
        else if (message.rfind ("opened (", 0) == 0)
            ++opened;
        else if (message.rfind ("closed (", 0) == 0)
            ++closed;
        else if (++malformed <= 5)
            ADD_FAILURE() << "unexpected message: " << text;
    }

    EXPECT_EQ (malformed, 0);
    EXPECT_EQ ((int) sessions.size(), kWriters);
    EXPECT_EQ (opened, kWriters);
    EXPECT_EQ (closed, kWriters);
    ASSERT_EQ ((int) linesByWriter.size(), kWriters);
    for (const auto& [writer, numbers] : linesByWriter)
    {
        std::vector<int> expected (kLinesPerWriter);
        for (int i = 0; i < kLinesPerWriter; ++i)
            expected[(size_t) i] = i;
        EXPECT_EQ (numbers.size(), expected.size()) << "writer " << writer;
        EXPECT_TRUE (numbers == expected) << "writer " << writer << ": lines lost, doubled or out of order";
    }
}

TEST (SharedLogFile, DISABLED_Writer)
{
    const char* folder = std::getenv (kWriterHome);
    const char* number = std::getenv (kWriterNumber);
    ASSERT_NE (folder, nullptr);
    ASSERT_NE (number, nullptr);
    testsupport::pointHomeAt (folder);
    const juce::File home (folder);
    const int writer = std::atoi (number);

    Diagnostics monitor;
    ASSERT_EQ (monitor.instance, 1);
    home.getChildFile ("ready-" + juce::String (writer)).create();
    ASSERT_TRUE (testsupport::waitUntil ([&] { return home.getChildFile ("go").existsAsFile(); }));

    for (int i = 0; i < kLinesPerWriter; ++i)
        monitor.log (writerMessage (writer, i));
}

//==============================================================================
// A log that is a symbolic link is never written, shortened or read: what the link points at
// stays as it was, and the link stays a link.
class LinkedLogFile : public ::testing::Test
{
protected:
    LinkedLogFile() { log.getParentDirectory().createDirectory(); }

    void linkTo (const juce::File& destination)
    {
        log.deleteFile();
        ASSERT_TRUE (destination.createSymbolicLink (log, false));
    }

    static bool write (const juce::File& file, const std::string& text)
    {
        return file.replaceWithData (text.data(), text.size());
    }

    qvtest::TempHome home;
    juce::File log = home.logFile();
    juce::File target = home.path().getChildFile ("elsewhere.txt");
};

TEST_F (LinkedLogFile, AFifoInItsPlaceIsNeitherWaitedForNorWritten)
{
    // Opening a FIFO for writing waits for a reader, and for reading waits for a writer: a host's
    // thread must never stop there.
    log.deleteFile();
    ASSERT_EQ (::mkfifo (log.getFullPathName().toRawUTF8(), 0644), 0);

    Diagnostics monitor;
    monitor.log ("still remembered");
    EXPECT_EQ (qvtest::messageOf (monitor.copyLines()[1]), "still remembered");

    struct stat status
    {
    };
    ASSERT_EQ (::lstat (log.getFullPathName().toRawUTF8(), &status), 0);
    EXPECT_TRUE (S_ISFIFO (status.st_mode));
}

TEST_F (LinkedLogFile, LinesGoToMemoryOnly)
{
    for (const bool targetExists : { true, false })
    {
        SCOPED_TRACE (targetExists ? "link to a file" : "link to a missing file");
        target.deleteFile();
        if (targetExists)
        {
            ASSERT_TRUE (write (target, "someone else's text\n"));
        }
        linkTo (target);

        Diagnostics monitor;
        monitor.log ("still remembered");

        const auto memory = monitor.copyLines();
        ASSERT_EQ (memory.size(), 2);
        EXPECT_EQ (qvtest::messageOf (memory[1]), "still remembered");
        EXPECT_TRUE (log.isSymbolicLink());
        if (targetExists)
        {
            EXPECT_EQ (target.loadFileAsString(), juce::String ("someone else's text\n"));
        }
        else
        {
            EXPECT_FALSE (target.exists());
        }
    }
}

TEST_F (LinkedLogFile, IsNotShortened)
{
    std::string text;
    for (int i = 0; i < 70000; ++i)
        text += "a line of someone else's text\n"; // 2.1 MB
    ASSERT_TRUE (write (target, text));
    linkTo (target);

    Diagnostics::shortenIfFull (log);

    EXPECT_TRUE (log.isSymbolicLink());
    EXPECT_EQ (target.getSize(), (juce::int64) text.size());
    EXPECT_EQ (log.getParentDirectory().findChildFiles (juce::File::findFilesAndDirectories, false).size(), 1);
}

TEST_F (LinkedLogFile, IsNotReadByTheReport)
{
    ASSERT_TRUE (
        write (target, "2024-12-15 10:00:00.000  s=0badf00d #1  opened (THE NIMBRA v1.5 1.5.0 VST3 in Ardour)\n"));
    linkTo (target);

    const Diagnostics monitor;
    const auto lines = monitor.earlierSessions();

    ASSERT_EQ (lines.size(), 2) << lines.joinIntoString ("\n");
    EXPECT_TRUE (lines[0].endsWith (": none")) << lines[0];
    EXPECT_EQ (lines[1], "Last 0 lines of other sessions:");
}
} // namespace
