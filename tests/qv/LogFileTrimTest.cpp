#include "TempHome.h"
#include "qv/Diagnostics.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace
{
using qv::Diagnostics;

constexpr size_t kMiB = 1048576;
constexpr size_t kKept = 262144;

void writeBytes (const juce::File& file, const std::string& bytes)
{
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
}

std::string readBytes (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return std::string (static_cast<const char*> (block.getData()), block.getSize());
}

// ASCII lines of varying length, exactly `size` bytes long.
std::string asciiLog (size_t size)
{
    std::string text;
    for (int i = 0; text.size() < size; ++i)
        text += "2024-12-15 10:00:00.000  s=0123abcd #1  line " + std::to_string (i)
                + std::string ((size_t) (i % 37), 'x') + "\n";
    text.resize (size);
    text.back() = '\n';
    return text;
}

// What a byte-for-byte reading of the rule keeps for a pure ASCII file.
std::string expectedAsciiTail (const std::string& text)
{
    auto tail = text.size() > kKept ? text.substr (text.size() - kKept) : text;
    const auto lineFeed = tail.find ('\n');
    return lineFeed == std::string::npos ? std::string() : tail.substr (lineFeed + 1);
}

class LogFileTrimTest : public ::testing::Test
{
protected:
    qvtest::TempHome home;
    juce::File file = home.logFile();
};

TEST_F (LogFileTrimTest, ShortensFromOneMebibyteOn)
{
    struct Case
    {
        size_t size;
        bool shortened;
    };
    for (const auto& c : { Case{ kMiB, true }, Case{ kMiB - 1, false }, Case{ kMiB + 4097, true } })
    {
        const auto original = asciiLog (c.size);
        writeBytes (file, original);

        Diagnostics::shortenIfFull (file);

        const auto result = readBytes (file);
        if (c.shortened)
        {
            const auto expected = expectedAsciiTail (original);
            EXPECT_TRUE (result == expected)
                << c.size << ": kept " << result.size() << " bytes, expected " << expected.size();
            EXPECT_LE (result.size(), kKept) << c.size;
        }
        else
        {
            EXPECT_TRUE (result == original) << c.size << ": now " << result.size() << " bytes";
        }
    }
}

TEST_F (LogFileTrimTest, KeptTailWithoutLineFeedLeavesAnEmptyFile)
{
    writeBytes (file, "first line\n" + std::string (kMiB, 'x'));

    Diagnostics::shortenIfFull (file);

    EXPECT_TRUE (file.existsAsFile());
    EXPECT_EQ (file.getSize(), 0);
}

TEST_F (LogFileTrimTest, MultiByteTextIsCutByCharacters)
{
    // The last 262,144 characters are a line feed and a tail of 262,143 characters, so the kept
    // text is exactly the tail. Cutting by bytes would keep far less of it.
    const std::string unit =
        "\xe2\x82\xac\xc3\xa9\xe2\x82\xac\xc3\xa9\xe2\x82\xac\xc3\xa9\xe2\x82\xac\xc3\xa9\xe2\x82\xac\n"; // 10
                                                                                                          // characters
    std::string tail;
    for (int i = 0; i < 26214; ++i)
        tail += unit;
    tail += "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac"; // 3 more: 262,143 characters in all
    ASSERT_EQ (juce::String::fromUTF8 (tail.data(), (int) tail.size()).length(), 262143);

    writeBytes (file, asciiLog (kMiB) + tail);

    Diagnostics::shortenIfFull (file);

    const auto result = readBytes (file);
    EXPECT_TRUE (result == tail) << "kept " << result.size() << " bytes, expected " << tail.size();
}

TEST_F (LogFileTrimTest, FourByteCharactersWithinTheLimitAreNotCutButLoseTheirFirstLine)
{
    // 262,144 four-byte characters make exactly 1 MiB without a line feed: nothing is cut by
    // the character limit, and dropping the first (only) line leaves nothing.
    std::string text;
    for (size_t i = 0; i < kKept; ++i)
        text += "\xf0\x9f\x98\x80";
    ASSERT_EQ (text.size(), kMiB);
    writeBytes (file, text);

    Diagnostics::shortenIfFull (file);

    EXPECT_EQ (file.getSize(), 0);
}

TEST_F (LogFileTrimTest, MissingFileStaysMissingAndNoTemporaryFileIsLeft)
{
    Diagnostics::shortenIfFull (file);
    EXPECT_FALSE (file.exists());

    writeBytes (file, asciiLog (kMiB));
    Diagnostics::shortenIfFull (file);

    const auto leftovers = file.getParentDirectory().findChildFiles (juce::File::findFilesAndDirectories, false);
    ASSERT_EQ (leftovers.size(), 1);
    EXPECT_EQ (leftovers[0], file);
}

//==============================================================================
// Shortening happens at most once per process, so it is checked in a child process of this
// test binary that runs only the disabled test below, with a log folder prepared here.
constexpr const char* kChildHome = "NIMBRA_TRIM_CHILD_HOME";
constexpr const char* kChildFirstFile = "NIMBRA_TRIM_CHILD_FIRST_FILE";

int runChild (const juce::File& childHome, bool firstFindsBigFile)
{
    ::setenv (kChildHome, childHome.getFullPathName().toRawUTF8(), 1);
    ::setenv (kChildFirstFile, firstFindsBigFile ? "big" : "missing", 1);

    juce::ChildProcess child;
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    const bool started = child.start (juce::StringArray{ self, "--gtest_also_run_disabled_tests",
                                                         "--gtest_filter=LogFileTrimOnce.DISABLED_ChildProcess" });
    ::unsetenv (kChildHome);
    ::unsetenv (kChildFirstFile);
    if (!started)
        return -1;

    const auto output = child.readAllProcessOutput();
    const int code = (int) child.getExitCode();
    if (code != 0 || !output.contains ("[  PASSED  ] 1 test"))
        ADD_FAILURE() << "child process: " << output;
    return code;
}

TEST (LogFileTrimOnce, OnlyTheFirstMonitorOfAProcessShortens)
{
    for (const bool firstFindsBigFile : { true, false })
    {
        const qvtest::TempHome childHome;
        if (firstFindsBigFile)
            writeBytes (childHome.logFile(), asciiLog (kMiB));

        EXPECT_EQ (runChild (childHome.path(), firstFindsBigFile), 0) << firstFindsBigFile;
        EXPECT_GE ((size_t) childHome.logFile().getSize(), kMiB) << "the second monitor shortened";
    }
}

TEST (LogFileTrimOnce, DISABLED_ChildProcess)
{
    const char* folder = std::getenv (kChildHome);
    const char* first = std::getenv (kChildFirstFile);
    ASSERT_NE (folder, nullptr);
    ASSERT_NE (first, nullptr);
    ::setenv ("HOME", folder, 1);
    ::setenv ("XDG_CONFIG_HOME", (std::string (folder) + "/.config").c_str(), 1);

    const auto file = Diagnostics::logFileLocation();
    const bool big = std::string (first) == "big";
    ASSERT_EQ (file.existsAsFile(), big);

    {
        const Diagnostics firstMonitor;
        EXPECT_LT ((size_t) file.getSize(), kMiB);
    }

    // Grow the file past the limit again: a later monitor of this process leaves it alone.
    juce::FileOutputStream (file).writeText (juce::String (asciiLog (kMiB)), false, false, nullptr);
    const Diagnostics secondMonitor;
    EXPECT_GE ((size_t) file.getSize(), kMiB);
}
} // namespace
