/*
 * Checks the event log that Diagnostics keeps twice, as lines in memory and as a file on disk.
 * Constructing a monitor logs its opened line to both, and log() appends further ones, so expected
 * counts and indices include that first line. The memory copy is limited to 400 lines, while the
 * file keeps them all and adds the date, session and instance. A TempHome created before the
 * monitor gives each file test an empty log of its own, which is why exact line counts can be
 * checked.
 */
#include "TempHome.h"
#include "qv/Diagnostics.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include <unistd.h>

namespace
{
using qv::Diagnostics;

// The month counts from 0, as in juce::Time, so 11 is December. The fields are taken as local
// time, so the expected texts hold whatever the machine's time zone.
juce::int64 localMillis (int year, int month0, int day, int hours, int minutes, int seconds, int millis)
{
    return juce::Time (year, month0, day, hours, minutes, seconds, millis, true).toMilliseconds();
}

bool matches (const juce::String& text, const char* pattern)
{
    // regex_match must cover the whole text, so the patterns need no anchors and extra characters
    // at either end fail.
    return std::regex_match (text.toStdString(), std::regex (pattern));
}

TEST (EventLogFormat, MillisecondsArePaddedToThreeDigits)
{
    struct Case
    {
        int millis;
        const char* memory;
        const char* file;
    };
    // Without padding, 7 ms would print as .7 and read as 700 ms. The memory line has neither date
    // nor line end, while the file line ends with its own line feed.
    const Case cases[] = {
        { 0, "09:05:03.000  hello", "2024-12-15 09:05:03.000  s=0123abcd #2  hello\n" },
        { 7, "09:05:03.007  hello", "2024-12-15 09:05:03.007  s=0123abcd #2  hello\n" },
        { 45, "09:05:03.045  hello", "2024-12-15 09:05:03.045  s=0123abcd #2  hello\n" },
        { 999, "09:05:03.999  hello", "2024-12-15 09:05:03.999  s=0123abcd #2  hello\n" },
    };

    for (const auto& c : cases)
    {
        const auto when = localMillis (2024, 11, 15, 9, 5, 3, c.millis);
        EXPECT_EQ (Diagnostics::memoryLine (when, "hello"), c.memory) << c.millis;
        EXPECT_EQ (Diagnostics::fileLine (when, "0123abcd", 2, "hello"), c.file) << c.millis;
    }
}

TEST (EventLogFormat, SessionIdIsEightLowerCaseHexDigitsForTheWholeProcess)
{
    const auto id = Diagnostics::sessionId();
    EXPECT_TRUE (matches (id, "[0-9a-f]{8}")) << id;
    // The id has to be made once and kept, because it is what ties together the lines of one
    // process in the file.
    EXPECT_EQ (Diagnostics::sessionId(), id);
}

TEST (EventLogFormat, FileSitsUnderApplicationDataMakerAndProduct)
{
    const qvtest::TempHome home;
    // The location must follow the current home on each call. A path remembered from an earlier
    // test would point into that test's home.
    EXPECT_EQ (Diagnostics::logFileLocation(), home.logFile());
}

class EventLogTest : public ::testing::Test
{
protected:
    qvtest::TempHome home;
};

TEST_F (EventLogTest, FirstLineCreatesMissingFoldersAndOpensWithThePluginAndHost)
{
    // Makes sure the folders really are missing, as otherwise the test would not show that the
    // first line creates them.
    ASSERT_FALSE (home.path().getChildFile (".config").exists());

    const Diagnostics monitor;

    const auto fileLines = home.fileLines();
    ASSERT_EQ (fileLines.size(), 1);
    // Session and instance differ between runs, so they are inserted from the running process.
    // Dots and parentheses are escaped because they have a meaning of their own in a regex.
    const std::string pattern =
        "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}  s=" + Diagnostics::sessionId().toStdString() + " #"
        + std::to_string (monitor.instance) + "  opened \\(THE NIMBRA v1\\.5 1\\.5\\.0 Undefined in Unknown\\)";
    EXPECT_TRUE (matches (fileLines[0], pattern.c_str())) << fileLines[0];

    const auto memory = monitor.copyLines();
    ASSERT_EQ (memory.size(), 1);
    EXPECT_TRUE (matches (
        memory[0], "\\d\\d:\\d\\d:\\d\\d\\.\\d{3}  opened \\(THE NIMBRA v1\\.5 1\\.5\\.0 Undefined in Unknown\\)"))
        << memory[0];
}

TEST_F (EventLogTest, MemoryKeepsTheLast400LinesWhileTheFileKeepsAll)
{
    Diagnostics monitor; // its "opened (" line is line 1
    // These 400 lines and the opened one make 401, one more than memory holds, so exactly the
    // oldest is dropped there.
    for (int i = 2; i <= 401; ++i)
        monitor.log ("line " + juce::String (i));

    const auto memory = monitor.copyLines();
    ASSERT_EQ (memory.size(), 400);
    EXPECT_EQ (qvtest::messageOf (memory[0]), "line 2");
    EXPECT_EQ (qvtest::messageOf (memory[399]), "line 401");

    const auto fileLines = home.fileLines();
    ASSERT_EQ (fileLines.size(), 401);
    EXPECT_TRUE (qvtest::messageOfFileLine (fileLines[0]).startsWith ("opened ("));
    EXPECT_EQ (qvtest::messageOfFileLine (fileLines[400]), "line 401");
}

TEST_F (EventLogTest, CarriageReturnStaysInMemoryButNotInTheFile)
{
    Diagnostics monitor;
    monitor.log ("before\rafter");
    monitor.log ("first\nsecond");

    const auto memory = monitor.copyLines();
    // Index 0 is the opened line, so the first message logged here is at index 1.
    EXPECT_EQ (qvtest::messageOf (memory[1]), "before\rafter");

    const auto bytes = home.logFile().loadFileAsString();
    EXPECT_FALSE (bytes.containsChar ('\r'));
    EXPECT_TRUE (bytes.contains ("  beforeafter\n"));
    // A line feed inside a message is written as it is: the message spans two physical lines.
    EXPECT_TRUE (bytes.endsWith ("  first\nsecond\n"));
}

TEST_F (EventLogTest, FileIsUtf8WithoutByteOrderMark)
{
    Diagnostics monitor;
    // The three characters after the ASCII letters take two, three and four bytes in UTF-8, so
    // each multi-byte length is covered.
    monitor.log (juce::String::fromUTF8 ("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"));

    juce::MemoryBlock raw;
    ASSERT_TRUE (home.logFile().loadFileAsData (raw));
    const auto* bytes = static_cast<const unsigned char*> (raw.getData());
    ASSERT_GT (raw.getSize(), 3u);
    EXPECT_TRUE (bytes[0] >= '0' && bytes[0] <= '9'); // the date, no BOM in front
    // The search runs on the raw bytes, so no decoding step can hide a wrong encoding.
    const std::string text (static_cast<const char*> (raw.getData()), raw.getSize());
    EXPECT_NE (text.find ("  caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\n"), std::string::npos);
}

TEST_F (EventLogTest, NoHandleToTheFileStaysOpenBetweenLines)
{
    Diagnostics monitor;
    monitor.log ("one more");

    const auto target = home.logFile().getFullPathName().toStdString();
    // On Linux this folder holds one symbolic link for each descriptor the process has open, so a
    // log file left open would show up as a link to its path.
    for (const auto& entry : juce::File ("/proc/self/fd").findChildFiles (juce::File::findFiles, false))
    {
        char link[4096] = {};
        // readlink adds no terminating zero and returns the length instead, which is why the
        // string below is built from that length.
        const auto length = ::readlink (entry.getFullPathName().toRawUTF8(), link, sizeof (link) - 1);
        // A descriptor may be closed again by the time it is looked up, such as one used to list
        // the folder. readlink then returns -1 and the entry is skipped.
        if (length > 0)
        {
            EXPECT_NE (std::string (link, (size_t) length), target);
        }
    }
}

TEST_F (EventLogTest, InstancesOfOneProcessShareTheSessionAndDifferInNumber)
{
    const Diagnostics first;
    const Diagnostics second;
    EXPECT_EQ (second.instance, first.instance + 1);

    const auto fileLines = home.fileLines();
    ASSERT_EQ (fileLines.size(), 2);
    // The text checked runs from the session through the number to "opened (", so instance 1
    // cannot match a line of instance 12.
    const auto session = "  s=" + Diagnostics::sessionId() + " #";
    EXPECT_TRUE (fileLines[0].contains (session + juce::String (first.instance) + "  opened ("));
    EXPECT_TRUE (fileLines[1].contains (session + juce::String (second.instance) + "  opened ("));
}

TEST_F (EventLogTest, UnwritableLogStillKeepsTheMemoryLines)
{
    // Made to fail by the file system's shape rather than by permissions, which root ignores.
    struct Case
    {
        const char* name;
        void (*breakLog) (const juce::File& logFile);
    };
    // In the first case no folder can be created below a plain file. In the second a folder has
    // the log's own name, so it cannot be opened for writing.
    const Case cases[] = {
        { "maker folder is a file",
          [] (const juce::File& logFile) { logFile.getParentDirectory().getParentDirectory().replaceWithText ("x"); } },
        { "log file is a folder", [] (const juce::File& logFile) { logFile.createDirectory(); } },
    };

    for (const auto& c : cases)
    {
        // A new home for each case keeps the damage done by the first from affecting the second.
        const qvtest::TempHome caseHome;
        // Must exist before breakLog runs, as the first case places a plain file directly inside
        // it.
        caseHome.path().getChildFile (".config").createDirectory();
        c.breakLog (caseHome.logFile());

        Diagnostics monitor;
        monitor.log ("still remembered");

        const auto memory = monitor.copyLines();
        ASSERT_EQ (memory.size(), 2) << c.name;
        EXPECT_EQ (qvtest::messageOf (memory[1]), "still remembered") << c.name;
        // existsAsFile is false for a folder too, so this also holds in the second case, where
        // something of that name does exist.
        EXPECT_FALSE (caseHome.logFile().existsAsFile()) << c.name;
    }
}
} // namespace
