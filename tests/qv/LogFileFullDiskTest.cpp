#include "../support/RunToEnd.h"
#include "TempHome.h"
#include "qv/Diagnostics.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <sys/resource.h>

namespace
{
using qv::Diagnostics;

std::string readBytes (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return std::string (static_cast<const char*> (block.getData()), block.getSize());
}

void writeBytes (const juce::File& file, const std::string& bytes)
{
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
}

// Lines of varying length, so that the disk fills up at a different place in each line.
juce::String fillerMessage (int number)
{
    return "filler " + juce::String (number) + " " + juce::String::repeatedString ("z", (number * 7) % 89) + " end";
}

// What the log must look like whatever went wrong while it was written: every physical line is
// one whole file line (or one of the `foreign` lines written into the file before), the filler
// lines arrive in order, and the file ends with a line feed.
struct WholeLines
{
    int fillers = 0;
    int lastFiller = -1;
    std::vector<std::string> broken;
};

WholeLines checkWholeLines (const qvtest::TempHome& home, const juce::StringArray& foreign = {})
{
    const std::regex fileLine (R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}  s=[0-9a-f]{8} #\d+  (.*))");
    const std::regex filler (R"(filler (\d+) (z*) end)");
    WholeLines result;
    for (const auto& line : home.fileLines())
    {
        if (foreign.contains (line))
            continue;
        const auto text = line.toStdString();
        std::smatch parts, message;
        bool whole = std::regex_match (text, parts, fileLine);
        const std::string body = whole ? parts[1].str() : std::string();
        if (whole && std::regex_match (body, message, filler))
        {
            const int number = std::stoi (message[1]);
            whole = message[2].length() == (long) ((number * 7) % 89) && number > result.lastFiller;
            result.lastFiller = number;
            ++result.fillers;
        }
        if (!whole)
            result.broken.push_back (text);
    }
    return result;
}

std::string lastByteOf (const juce::File& file)
{
    const auto bytes = readBytes (file);
    if (bytes.empty())
        return "none (empty file)";
    return bytes.back() == '\n' ? std::string ("a line feed") : "'" + std::string (1, bytes.back()) + "'";
}

//==============================================================================
// A log left ending inside a line (a crash, a full disk, an older writer) gets its line feed
// before the next line, so that line is not glued onto the fragment.
TEST (LogFileEnd, ANewLineNeverContinuesAnUnfinishedOne)
{
    struct Case
    {
        const char* before;
        const char* expectedBefore;
    };
    for (const auto& c :
         { Case{ "", "" }, Case{ "whole line\n", "whole line\n" },
           Case{ "2026-12-17 11:44:50.018  s=ab", "2026-12-17 11:44:50.018  s=ab\n" }, Case{ "\n\n", "\n\n" } })
    {
        SCOPED_TRACE (testing::Message() << "log before: \"" << c.before << "\"");
        const qvtest::TempHome home;
        writeBytes (home.logFile(), c.before);

        {
            Diagnostics monitor;
            monitor.log ("after");
        }

        const auto bytes = readBytes (home.logFile());
        ASSERT_EQ (bytes.rfind (c.expectedBefore, 0), 0u) << bytes;
        const auto lines = juce::StringArray::fromLines (juce::String (bytes.substr (strlen (c.expectedBefore))));
        ASSERT_EQ (lines.size(), 4) << bytes; // opened, after, closed and the empty piece after the end
        EXPECT_EQ (qvtest::messageOfFileLine (lines[1]), "after");
        EXPECT_EQ (lastByteOf (home.logFile()), "a line feed");
    }
}

//==============================================================================
// A full disk: a filesystem of 64 KiB that the log fills up. The lines that fit arrive whole,
// the log ends with a line feed however the last write was cut short, and once space returns
// the next line stands on its own.
class SmallFilesystem
{
public:
    explicit SmallFilesystem (const juce::File& at)
        : folder (at)
    {
        mounted =
            ::mount ("tmpfs", folder.getFullPathName().toRawUTF8(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700")
            == 0;
        error = mounted ? 0 : errno;
    }

    ~SmallFilesystem()
    {
        if (mounted)
            ::umount2 (folder.getFullPathName().toRawUTF8(), MNT_DETACH);
    }

    bool mounted = false;
    int error = 0;

private:
    juce::File folder;
};

TEST (LogFileFullDisk, OnlyWholeLinesAndNothingGluedWhenSpaceReturns)
{
    const qvtest::TempHome home;
    const SmallFilesystem disk (home.path());
    if (!disk.mounted)
        GTEST_SKIP() << "a 64 KiB tmpfs cannot be mounted here (" << std::strerror (disk.error)
                     << "); LogFileSizeLimit still covers lines that do not fit";

    // Space to give back later; the rest of the 64 KiB is for the log.
    const auto ballast = home.path().getChildFile ("ballast");
    ASSERT_TRUE (ballast.replaceWithData (std::string (12288, 'b').data(), 12288));

    {
        Diagnostics monitor;
        for (int i = 0; i < 1500; ++i) // far more than 64 KiB
            monitor.log (fillerMessage (i));
    }

    const auto full = checkWholeLines (home);
    EXPECT_TRUE (full.broken.empty()) << ::testing::PrintToString (full.broken);
    EXPECT_GT (full.fillers, 100) << "the disk filled up before the log had begun";
    EXPECT_LT (full.lastFiller, 1499) << "the disk never filled up";
    EXPECT_EQ (lastByteOf (home.logFile()), "a line feed") << "with the disk full";

    ASSERT_TRUE (ballast.deleteFile());
    {
        Diagnostics monitor;
        monitor.log ("space returned");
    }

    const auto after = checkWholeLines (home);
    EXPECT_TRUE (after.broken.empty()) << ::testing::PrintToString (after.broken);
    const auto lines = home.fileLines();
    ASSERT_GE (lines.size(), 3);
    EXPECT_EQ (qvtest::messageOfFileLine (lines[lines.size() - 2]), "space returned");
    EXPECT_EQ (lastByteOf (home.logFile()), "a line feed") << "after space returned";
}

//==============================================================================
// A file-size limit below what the log would grow to: a write past it raises SIGXFSZ, which ends
// a process that keeps the default action, as hosts do. The host process (a child of this test
// binary) must live on and its lines that fit arrive whole; a later process without the limit
// writes its lines on their own.
constexpr const char* kLimitedHome = "NIMBRA_LIMITED_HOME";
constexpr const char* kLimitBytes = "NIMBRA_LIMIT_BYTES";

TEST (LogFileSizeLimit, TheHostLivesAndTheLogKeepsWholeLines)
{
    for (const int limit : { 0, 4000, 20011 })
    {
        SCOPED_TRACE (testing::Message() << "limit " << limit << " bytes");
        const qvtest::TempHome home;
        const juce::String foreign = "an earlier line of another host";
        writeBytes (home.logFile(), foreign.toStdString() + "\n");

        // Spawned directly, to see how it ended: SIGXFSZ is what a host dies of.
        const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
        std::string output;
        const auto ending = testsupport::runToEnd (
            { self.toStdString(), "--gtest_also_run_disabled_tests", "--gtest_filter=LogFileSizeLimit.DISABLED_Host" },
            { std::string (kLimitedHome) + "=" + home.path().getFullPathName().toStdString(),
              std::string (kLimitBytes) + "=" + std::to_string (limit) },
            output);
        EXPECT_EQ (ending, "exit 0") << output;
        EXPECT_NE (output.find ("[  PASSED  ] 1 test"), std::string::npos) << output;
        EXPECT_LE (home.logFile().getSize(), juce::jmax ((juce::int64) limit, (juce::int64) foreign.length() + 1));

        {
            Diagnostics monitor;
            monitor.log ("without a limit");
        }
        const auto result = checkWholeLines (home, { foreign });
        EXPECT_TRUE (result.broken.empty()) << ::testing::PrintToString (result.broken);
        const auto lines = home.fileLines();
        ASSERT_GE (lines.size(), 3);
        EXPECT_EQ (lines[0], foreign);
        EXPECT_EQ (qvtest::messageOfFileLine (lines[lines.size() - 2]), "without a limit");
        EXPECT_EQ (lastByteOf (home.logFile()), "a line feed");
    }
}

TEST (LogFileSizeLimit, DISABLED_Host)
{
    const char* folder = std::getenv (kLimitedHome);
    const char* bytes = std::getenv (kLimitBytes);
    ASSERT_NE (folder, nullptr);
    ASSERT_NE (bytes, nullptr);
    testsupport::pointHomeAt (folder);

    std::signal (SIGXFSZ, SIG_DFL);
    rlimit limit{};
    ASSERT_EQ (::getrlimit (RLIMIT_FSIZE, &limit), 0);
    limit.rlim_cur = (rlim_t) std::atoll (bytes);
    ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &limit), 0);

    Diagnostics monitor;
    for (int i = 0; i < 300; ++i) // about 30,000 bytes
        monitor.log (fillerMessage (i));
    EXPECT_EQ (monitor.copyLines().size(), 301) << "every line stays in memory";
}
} // namespace
