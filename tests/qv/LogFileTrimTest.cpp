#include "TempHome.h"
#include "qv/Diagnostics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/resource.h>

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

// The rule applied to the whole file as the framework reads it: its last 262,144 characters,
// from the first line start among them; written back as UTF-8 without carriage returns.
std::string keptByTheRule (const juce::String& wholeText)
{
    auto text = wholeText.length() > (int) kKept ? wholeText.substring (wholeText.length() - (int) kKept) : wholeText;
    const int lineFeed = text.indexOfChar ('\n');
    text = lineFeed < 0 ? juce::String() : text.substring (lineFeed + 1);
    std::string bytes = text.toStdString();
    bytes.erase (std::remove (bytes.begin(), bytes.end(), '\r'), bytes.end());
    return bytes;
}

// Lines of `width`-byte characters (a line feed after every 1000 characters), `size` bytes.
std::string multiByteLines (int width, size_t size)
{
    static const char* const characters[] = { "", "a", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80" };
    std::string text;
    for (int i = 1; text.size() < size; ++i)
        text += i % 1000 == 0 ? "\n" : characters[width];
    return text;
}

// A limit on the size of files this process writes, as a full disk would set one: a write
// beyond it fails (with the signal it raises ignored), for root too.
class FileSizeLimit
{
public:
    explicit FileSizeLimit (rlim_t bytes)
    {
        ::getrlimit (RLIMIT_FSIZE, &previous);
        rlimit limited = previous;
        limited.rlim_cur = bytes;
        applied = ::setrlimit (RLIMIT_FSIZE, &limited) == 0;
        previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    }

    ~FileSizeLimit()
    {
        ::setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, previousHandler);
    }

    bool applied = false;

private:
    rlimit previous{};
    void (*previousHandler) (int) = nullptr;
};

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

TEST_F (LogFileTrimTest, OnlyTheLastMebibyteMattersWhereverItsFirstCharacterStarts)
{
    // The kept characters lie in the last MiB of the file; its first byte falls on each byte of
    // a two-, three- and four-byte character in turn, and on a file with a stray byte that the
    // framework does not read as UTF-8.
    struct Case
    {
        int width;
        bool strayByte;
    };
    for (const auto& c : { Case{ 2, false }, Case{ 3, false }, Case{ 4, false }, Case{ 4, true } })
    {
        const auto body = multiByteLines (c.width, kMiB + kMiB / 2);
        for (size_t front = 1000; front < 1000 + (size_t) c.width + 1; ++front)
        {
            SCOPED_TRACE (testing::Message()
                          << "width " << c.width << ", front " << front << (c.strayByte ? ", stray byte" : ""));
            auto original = std::string (front - 1, 'f') + "\n" + body;
            if (c.strayByte)
                original[original.size() - 5000] = '\xff';
            writeBytes (file, original);
            const auto expected = keptByTheRule (file.loadFileAsString());

            Diagnostics::shortenIfFull (file);

            const auto result = readBytes (file);
            EXPECT_EQ (result.size(), expected.size());
            EXPECT_TRUE (result == expected);
        }
    }
}

TEST_F (LogFileTrimTest, HugeLogKeepsTheSameLinesAsASmallOne)
{
    // Hundreds of MiB in front of the last two; a sparse hole stands in for them (none of them
    // is among the kept characters, so nothing of them is read).
    constexpr size_t kHuge = 384 * kMiB;
    std::string tail;
    for (int i = 0; tail.size() < 2 * kMiB; ++i)
        tail += "2024-12-15 10:00:00.000  s=0123abcd #1  page: caf\xc3\xa9 \xe2\x82\xac line " + std::to_string (i)
                + std::string ((size_t) (i % 37), 'x') + "\n";

    ASSERT_TRUE (file.create());
    std::filesystem::resize_file (file.getFullPathName().toStdString(), kHuge - tail.size());
    juce::FileOutputStream (file).write (tail.data(), tail.size());
    ASSERT_EQ ((size_t) file.getSize(), kHuge);

    Diagnostics::shortenIfFull (file);

    const auto expected = keptByTheRule (juce::String::fromUTF8 (tail.data(), (int) tail.size()));
    const auto result = readBytes (file);
    EXPECT_EQ (result.size(), expected.size());
    EXPECT_TRUE (result == expected);
}

TEST_F (LogFileTrimTest, FailedWriteOfTheShortCopyLeavesTheLogAsItWas)
{
    // A limit of 0 fails the first write of the copy; one of 100,000 bytes fails it part way.
    for (const rlim_t limit : { (rlim_t) 0, (rlim_t) 100000 })
    {
        SCOPED_TRACE (testing::Message() << "limit " << limit);
        const auto original = asciiLog (2 * kMiB);
        writeBytes (file, original);

        {
            const FileSizeLimit fullDisk (limit);
            ASSERT_TRUE (fullDisk.applied);
            Diagnostics::shortenIfFull (file);
        }

        EXPECT_TRUE (readBytes (file) == original) << "the log now holds " << file.getSize() << " bytes";
        const auto left = file.getParentDirectory().findChildFiles (juce::File::findFilesAndDirectories, false);
        ASSERT_EQ (left.size(), 1) << "a temporary file was left behind";
        EXPECT_EQ (left[0], file);
    }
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
    testsupport::pointHomeAt (folder);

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
