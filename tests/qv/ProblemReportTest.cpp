/*
 * Tests the problem report from its small text helpers up to the complete text. The ReportText
 * tests call pure formatting functions, and the EarlierSessions tests feed log text to the code
 * that finds sessions which never closed. The ProblemReportTest fixture then builds whole reports
 * from a real processor, splits them into lines and finds each section by its heading, reading the
 * lines after it by fixed offsets. Adding or moving a line within a section therefore breaks the
 * tests that count from its heading. Values that differ between machines are matched by pattern or
 * fetched from the same system source.
 */
#include "ScopedEnv.h"
#include "TempHome.h"
#include "editor/DisplayAvailable.h"
#include "processor/NimbraVeskMiniProcessor.h"
#include "qv/Diagnostics.h"
#include "qv/ReportText.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <ctime>
#include <regex>
#include <string>

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace
{
using qv::Diagnostics;
namespace text = qv::report_text;

// The empty last argument turns off quote handling; otherwise a quote mark in the report could
// swallow line breaks. Empty lines are kept, and the final line feed yields one empty last entry.
juce::StringArray linesOf (const juce::String& report)
{
    juce::StringArray lines;
    lines.addTokens (report, "\n", "");
    return lines;
}

using qvtest::ScopedEnv;

//==============================================================================
TEST (ReportText, IdentifierIsFourUpperCaseHexDigitsAndTheDate)
{
    // juce::Time counts months from 0, so 11 is December and the identifier must show 12. Noon
    // keeps the date well away from a day boundary.
    const juce::Time december15 (2024, 11, 15, 12, 0, 0, 0, true);
    struct Case
    {
        int number;
        const char* identifier;
    };
    // The number is padded to four digits, so 10 becomes 000A, and 65535 is the largest that fits
    // in them.
    for (const auto& c :
         { Case{ 10, "000A-1215" }, Case{ 0x3fa2, "3FA2-1215" }, Case{ 0, "0000-1215" }, Case{ 65535, "FFFF-1215" } })
        EXPECT_EQ (text::identifier (c.number, december15), c.identifier);
    // Month 0 and day 3 check that both parts of the date are padded: 0103.
    EXPECT_EQ (text::identifier (1, juce::Time (2025, 0, 3, 12, 0, 0, 0, true)), "0001-0103");
}

TEST (ReportText, UtcOffset)
{
    struct Case
    {
        int seconds;
        const char* text;
    };
    // The sign belongs to the whole offset: -34200 s is minus 9 h 30 min, shown as -09:30. For
    // -1800 the hour part is 0, so the sign has to come from the seconds or it would be lost.
    for (const auto& c :
         { Case{ 0, "Z" }, Case{ 3600, "+01:00" }, Case{ 19800, "+05:30" }, Case{ -18000, "-05:00" },
           Case{ -34200, "-09:30" }, Case{ 45900, "+12:45" }, Case{ -1800, "-00:30" }, Case{ 1800, "+00:30" } })
        EXPECT_EQ (text::utcOffset (c.seconds), c.text) << c.seconds;
}

TEST (ReportText, HomeFolderBecomesTildeInAnyLetterCase)
{
    struct Case
    {
        const char* path;
        const char* home;
        const char* shown;
    };
    // Only the matching of the home folder ignores case; the rest of the path is kept as it is. An
    // empty home must change nothing, although an empty text is a prefix of every path.
    const Case cases[] = {
        { "/home/ann/.lv2/x.so", "/home/ann", "~/.lv2/x.so" },
        { "/HOME/Ann/.vst3/x.so", "/home/ann", "~/.vst3/x.so" },
        { "/usr/lib/lv2/x.so", "/home/ann", "/usr/lib/lv2/x.so" },
        { "/home/ann/x.so", "", "/home/ann/x.so" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (text::withHomeAbbreviated (c.path, c.home), c.shown) << c.path;
}

TEST (ReportText, OneDecimalRoundsTiesToEven)
{
    // 15.75 is an exact tie as well: its 7 is odd, so it goes up to 8, while the 2 of 0.25 is even
    // and stays. Rounding halves up would give 0.3 there. The last value checks the carry into the
    // whole number.
    EXPECT_EQ (text::oneDecimal (0.0), "0.0");
    EXPECT_EQ (text::oneDecimal (15.75), "15.8");
    EXPECT_EQ (text::oneDecimal (0.25), "0.2"); // exactly representable tie
    EXPECT_EQ (text::oneDecimal (7.9990234375), "8.0");
}

TEST (ReportText, WindowDisplayIsTheOneWithTheMostOverlap)
{
    const juce::Array<juce::Rectangle<int>> twoSideBySide{ juce::Rectangle<int>{ 0, 0, 1000, 800 },
                                                           juce::Rectangle<int>{ 1000, 0, 1000, 800 } };
    struct Case
    {
        const char* name;
        juce::Rectangle<int> window;
        int display;
    };
    // The displays meet at x = 1000. A window from 900 to 1200 has 100 points on the first and 200
    // on the second, so the second wins. From 850 to 1150 it is 150 each, and the tie goes to the
    // later one. Off both displays the overlaps tie at zero, which gives the last one by the same
    // rule.
    const Case cases[] = {
        { "inside the first", { 100, 100, 300, 400 }, 0 },
        { "mostly on the second", { 900, 100, 300, 400 }, 1 },
        { "mostly on the first", { 800, 100, 300, 400 }, 0 },
        { "exactly straddling: the later wins", { 850, 100, 300, 400 }, 1 },
        { "on no display: the last", { 5000, 5000, 300, 400 }, 1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (text::windowDisplay (twoSideBySide, c.window), c.display) << c.name;

    // With no displays there is no valid index, so the answer is -1.
    EXPECT_EQ (text::windowDisplay ({}, { 0, 0, 10, 10 }), -1);
}

TEST (ReportText, SavedStateDecodesAndInflatesToTheExactBytes)
{
    juce::MemoryBlock state;
    // A fixed seed makes the state the same on every run, so a failure can be repeated.
    juce::Random random (1234);
    // The text is 27 bytes long and the control characters are 2, so the lengths are given
    // explicitly. 1667 long pieces and 3333 short ones make 51675 bytes of well compressible data.
    for (int i = 0; i < 5000; ++i)
        state.append (i % 3 == 0 ? "<PARAM id=\"x\" value=\"0.5\"/>" : "\x01\x02", i % 3 == 0 ? 27 : 2);
    // The 300 random bytes hardly compress and can include zeros, so the state cannot pass through
    // as text. They also keep the Base64 long enough for several lines.
    for (int i = 0; i < 300; ++i)
    {
        const auto byte = (char) random.nextInt (256);
        state.append (&byte, 1);
    }

    const auto lines = text::savedStateLines (state);
    // Two heading lines and at least two of Base64, so the loop below meets at least one line that
    // must be full.
    ASSERT_GE (lines.size(), 4);
    EXPECT_EQ (lines[0], "Exactly what the DAW saves for this instance: zlib, then base64.");
    // The count is that of the raw state, 51975 bytes here, not of the compressed data.
    EXPECT_EQ (lines[1], "(" + juce::String ((int) state.getSize()) + " bytes)");

    juce::String joined;
    // Base64 starts at index 2. Lines are exactly 76 characters except for the last, which may be
    // shorter but not empty.
    for (int i = 2; i < lines.size(); ++i)
    {
        if (i < lines.size() - 1)
            EXPECT_EQ (lines[i].length(), 76) << i;
        else
            EXPECT_TRUE (lines[i].length() >= 1 && lines[i].length() <= 76);
        EXPECT_TRUE (lines[i].containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="));
        joined << lines[i];
    }

    juce::MemoryOutputStream decoded;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (decoded, joined));
    const auto* bytes = static_cast<const unsigned char*> (decoded.getData());
    // Guards the two header bytes read below.
    ASSERT_GT (decoded.getDataSize(), 2u);
    EXPECT_EQ (bytes[0], 0x78); // zlib: deflate with a 32 KiB window
    EXPECT_EQ (bytes[1], 0xda); // zlib: maximum compression

    // The false means that the stream reads the buffer of decoded in place, so decoded must
    // outlive it. The inflater's false likewise leaves compressed owned by this function.
    juce::MemoryInputStream compressed (decoded.getData(), decoded.getDataSize(), false);
    juce::GZIPDecompressorInputStream inflater (&compressed, false, juce::GZIPDecompressorInputStream::zlibFormat);
    juce::MemoryBlock inflated;
    inflater.readIntoMemoryBlock (inflated);
    EXPECT_TRUE (inflated == state);
}

//==============================================================================
TEST (EarlierSessions, CountsNeverClosedSessionsAndLeavesOutThisProcess)
{
    // Session b opens and closes once, so it is not listed. Session a opens twice and closes #2,
    // leaving one. Session d closes without an opening in the text and counts for nothing, and e
    // has no host text, so its host is empty. The line with an empty session id, the continuation
    // line and the blank line are dropped.
    const juce::String file =
        "2024-12-14 10:00:00.000  s=bbbbbbbb #1  opened (THE NIMBRA v1.5 1.5.0 VST3 in Ardour)\n"
        "2024-12-14 10:00:01.000  s=bbbbbbbb #1  window opened 336 x 431 at scale 1.00\n"
        "2024-12-14 10:00:02.000  s=bbbbbbbb #1  window closed (open 00:00:01)\n"
        "2024-12-14 10:00:03.000  s=bbbbbbbb #1  closed (open 00:00:03)\n"
        "2024-12-15 09:00:00.000  s=aaaaaaaa #1  opened (THE NIMBRA v1.5 1.5.0 LV2 in Carla (x) host)\r\n"
        "2024-12-15 09:00:01.000  s=aaaaaaaa #2  opened (THE NIMBRA v1.5 1.5.0 LV2 in Somewhere else)\r\n"
        "2024-12-15 09:00:02.000  s=cccccccc #1  opened (THE NIMBRA v1.5 1.5.0 LV2 in Mine)\n"
        "a continuation line of a message with a line feed\n"
        "   \n"
        "2024-12-15 09:00:03.000  s=aaaaaaaa #2  closed (open 00:00:02)\n"
        "2024-12-15 09:00:04.000  s=dddddddd #1  closed (open 00:10:00)\n"
        "2024-12-15 09:00:05.000  s=eeeeeeee #1  opened (no host text\n"
        "2024-12-15 09:00:06.000  s= #1  opened (THE NIMBRA v1.5 1.5.0 LV2 in Nobody)\n";

    // The second argument is this process's own session. Its one line is left out of both parts,
    // which leaves nine: four of b, three of a, one each of d and e. The carriage returns are
    // gone, and the brackets inside "Carla (x) host" survive.
    const auto lines = Diagnostics::earlierSessionsFrom (file, "cccccccc");
    const juce::StringArray expected{
        "Sessions that never closed the plugin (a crash, a force-quit, or still running elsewhere): 2",
        "  2024-12-15 09:00:00 s=aaaaaaaa in Carla (x) host: 1 instance(s) never closed",
        "  2024-12-15 09:00:05 s=eeeeeeee in : 1 instance(s) never closed",
        "Last 9 lines of other sessions:",
        "  2024-12-14 10:00:00.000  s=bbbbbbbb #1  opened (THE NIMBRA v1.5 1.5.0 VST3 in Ardour)",
        "  2024-12-14 10:00:01.000  s=bbbbbbbb #1  window opened 336 x 431 at scale 1.00",
        "  2024-12-14 10:00:02.000  s=bbbbbbbb #1  window closed (open 00:00:01)",
        "  2024-12-14 10:00:03.000  s=bbbbbbbb #1  closed (open 00:00:03)",
        "  2024-12-15 09:00:00.000  s=aaaaaaaa #1  opened (THE NIMBRA v1.5 1.5.0 LV2 in Carla (x) host)",
        "  2024-12-15 09:00:01.000  s=aaaaaaaa #2  opened (THE NIMBRA v1.5 1.5.0 LV2 in Somewhere else)",
        "  2024-12-15 09:00:03.000  s=aaaaaaaa #2  closed (open 00:00:02)",
        "  2024-12-15 09:00:04.000  s=dddddddd #1  closed (open 00:10:00)",
        "  2024-12-15 09:00:05.000  s=eeeeeeee #1  opened (no host text",
    };
    EXPECT_EQ (lines, expected);
}

TEST (EarlierSessions, ShowsAtMostTheEightyNewestLines)
{
    struct Case
    {
        int otherLines;
        int shown;
    };
    // Covers a log above the limit, one below it and one with nothing to show, where the heading
    // must still appear with a 0.
    for (const auto& c : { Case{ 100, 80 }, Case{ 3, 3 }, Case{ 0, 0 } })
    {
        juce::String file;
        for (int i = 0; i < c.otherLines; ++i)
        {
            // Lines of this process are interleaved one for one, so the limit of 80 has to be
            // applied after they are removed; otherwise 100 other lines would show just 40. None
            // of the lines is an opening, so the count of unclosed sessions is "none".
            file << "2024-12-15 09:00:00.000  s=aaaaaaaa #1  line " << i << "\n";
            file << "2024-12-15 09:00:00.000  s=cccccccc #1  mine " << i << "\n";
        }

        const auto lines = Diagnostics::earlierSessionsFrom (file, "cccccccc");
        ASSERT_EQ (lines.size(), 2 + c.shown);
        EXPECT_EQ (lines[0],
                   "Sessions that never closed the plugin (a crash, a force-quit, or still running elsewhere): none");
        EXPECT_EQ (lines[1], "Last " + juce::String (c.shown) + " lines of other sessions:");
        if (c.shown > 0)
        {
            // With 100 lines the first one shown is number 20 and the last is 99: the newest are
            // kept, in their original order.
            EXPECT_EQ (lines[2],
                       "  2024-12-15 09:00:00.000  s=aaaaaaaa #1  line " + juce::String (c.otherLines - c.shown));
            EXPECT_EQ (lines[lines.size() - 1],
                       "  2024-12-15 09:00:00.000  s=aaaaaaaa #1  line " + juce::String (c.otherLines - 1));
        }
    }
}

TEST (EarlierSessions, HugeLogIsReadFromItsLastWholeLinesOnly)
{
    // 12 MiB of one session's ordinary lines in front of a few sessions' openings and closings:
    // the section is the same as from reading the whole file.
    const qvtest::TempHome home;
    const Diagnostics monitor; // before the log grows, so that it does not shorten it
    std::string text;
    // The filler has no openings or closings, so leaving its older part unread cannot change the
    // counts. The two-byte character makes byte and character positions differ, and a cut at a
    // byte offset may fall inside a line or a character.
    for (int i = 0; text.size() < (size_t) 12 * 1048576; ++i)
        text += "2024-12-15 09:00:00.000  s=aaaaaaaa #1  page: caf\xc3\xa9 line " + std::to_string (i) + "\n";
    // Session b opens twice and closes once, leaving one instance; d is balanced and must not be
    // listed.
    text += "2024-12-15 10:00:00.000  s=bbbbbbbb #1  opened (THE NIMBRA v1.5 1.5.0 LV2 in Elsewhere)\n"
            "2024-12-15 10:00:01.000  s=bbbbbbbb #2  opened (THE NIMBRA v1.5 1.5.0 LV2 in Elsewhere)\n"
            "2024-12-15 10:00:02.000  s=bbbbbbbb #2  closed (open 00:00:01)\n"
            "2024-12-15 10:00:03.000  s=dddddddd #1  opened (THE NIMBRA v1.5 1.5.0 VST3 in Ardour)\n"
            "2024-12-15 10:00:04.000  s=dddddddd #1  closed (open 00:00:01)\n";
    home.logFile().getParentDirectory().createDirectory();
    // Replaces the whole file, including whatever the monitor may have logged when it was built.
    ASSERT_TRUE (home.logFile().replaceWithData (text.data(), text.size()));

    // The reference parses the complete text in memory, while monitor.earlierSessions() has to get
    // the same lines from the file.
    const auto fromWholeFile = Diagnostics::earlierSessionsFrom (
        juce::String::fromUTF8 (text.data(), (int) text.size()), Diagnostics::sessionId());
    EXPECT_EQ (monitor.earlierSessions(), fromWholeFile);
    // Pins one real result, so that two equally empty sections could not pass as equal.
    EXPECT_EQ (fromWholeFile[1], "  2024-12-15 10:00:00 s=bbbbbbbb in Elsewhere: 1 instance(s) never closed");
}

//==============================================================================
class ProblemReportTest : public ::testing::Test
{
protected:
    // Without an argument the input is empty: no note, extra lines, editor or page facts.
    juce::String report (const Diagnostics::ReportInput& input = {})
    {
        return processor.diagnostics.buildReport (processor, input);
    }

    static int indexOfLine (const juce::StringArray& lines, const juce::String& line) { return lines.indexOf (line); }

    // Declared before the processor, so the temporary home exists when the processor is built and
    // is removed after it is destroyed.
    qvtest::TempHome home;
    NimbraVeskMiniProcessor processor;
};

TEST_F (ProblemReportTest, TitleAndMadeLine)
{
    const auto lines = linesOf (report());
    // The identifier varies, so just its shape is checked: four hex digits, then a month from 01
    // to 12 and two digits for the day. regex_match has to cover the whole line, so extra text
    // fails.
    EXPECT_TRUE (
        std::regex_match (lines[0].toStdString(),
                          std::regex ("THE NIMBRA V1\\.5 -- PROBLEM REPORT [0-9A-F]{4}-(0[1-9]|1[0-2])[0-3][0-9]")))
        << lines[0];
    EXPECT_TRUE (std::regex_match (
        lines[1].toStdString(),
        std::regex ("Made \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\(UTC(Z|[+-]\\d\\d:\\d\\d)\\)\\. "
                    "Nothing here names you or your computer; nothing was sent\\.")))
        << lines[1];
}

TEST_F (ProblemReportTest, MadeLineShowsTheLocalOffsetFromUtc)
{
    struct Case
    {
        // The sign in these rules is the reverse of the usual one: "IST-5:30" lies east of UTC and
        // shows as +05:30, and "EST5" as -05:00.
        const char* zone; // POSIX rules, so no time-zone database is needed
        const char* shown;
    };
    for (const auto& c : { Case{ "UTC0", "(UTCZ)" }, Case{ "IST-5:30", "(UTC+05:30)" }, Case{ "EST5", "(UTC-05:00)" } })
    {
        // The same processor makes all three reports, so the offset must be worked out for each
        // report and not kept from the first.
        const ScopedEnv zone ("TZ", c.zone);
        EXPECT_TRUE (linesOf (report())[1].contains (c.shown)) << c.zone;
    }
}

TEST_F (ProblemReportTest, SectionsComeInOrderAndTheReportEndsWithOneLineFeed)
{
    Diagnostics::ReportInput input;
    // The spaces around the note are there to be trimmed; the check further down expects the bare
    // words.
    input.note = "  it went quiet  ";
    // These lines fill [THE NIMBRA V1.5]; without them that section is left out.
    input.extraLines = { "extra one", "extra two" };
    const auto full = report (input);
    const auto lines = linesOf (full);

    // indexOf() gives -1 for a missing heading. Starting at -1 and asking for strictly greater
    // therefore catches a missing heading, the first included, as well as one out of order.
    int previous = -1;
    for (const auto* heading :
         { "[WHAT HAPPENED]", "[SUMMARY]", "[THIS BUILD]", "[DAW]", "[COMPUTER]", "[AUDIO]", "[THE NIMBRA V1.5]",
           "[WINDOW]", "[LOG -- THIS INSTANCE]", "[LOG FILE -- EARLIER SESSIONS]",
           "# THE NIMBRA v1.5 1.5.0 -- settings", "[SAVED STATE]" })
    {
        const int at = lines.indexOf (heading);
        ASSERT_GT (at, previous) << heading;
        EXPECT_EQ (lines[at - 1], "") << heading; // every part opens after an empty line
        previous = at;
    }

    EXPECT_EQ (lines[lines.indexOf ("[WHAT HAPPENED]") + 1], "it went quiet");
    EXPECT_EQ (lines[lines.indexOf ("[THE NIMBRA V1.5]") + 2], "extra two");

    // The settings dump sits between one empty line and the empty line that opens [SAVED STATE].
    const int dump = lines.indexOf ("# THE NIMBRA v1.5 1.5.0 -- settings");
    // The loop has shown that the line just before is empty, so a non-empty one before that proves
    // there is exactly one.
    EXPECT_NE (lines[dump - 2], "");
    const int saved = lines.indexOf ("[SAVED STATE]");
    EXPECT_NE (lines[saved - 2], "");

    EXPECT_TRUE (full.endsWith ("\n"));
    EXPECT_FALSE (full.endsWith ("\n\n"));
}

TEST_F (ProblemReportTest, NoteOfOnlySpacesGivesNoSection)
{
    Diagnostics::ReportInput input;
    // Tab and line feed count as blank too. The extra lines are also left empty, so both optional
    // sections must be absent.
    input.note = " \t \n ";
    const auto full = report (input);
    EXPECT_FALSE (full.contains ("[WHAT HAPPENED]"));
    EXPECT_FALSE (full.contains ("[THE NIMBRA V1.5]"));
}

TEST_F (ProblemReportTest, SummaryBuildAndDawLines)
{
    processor.setRateAndBufferSizeDetails (48000.0, 512); // as a host does before preparing
    processor.prepareToPlay (48000.0, 512);
    const auto lines = linesOf (report());

    const auto summary = lines[lines.indexOf ("[SUMMARY]") + 1];
    // The processor is built directly and not by a plugin wrapper, so the format reads "Undefined"
    // and the host "Unknown". The middle of the line depends on the machine and is not compared.
    EXPECT_TRUE (summary.startsWith ("THE NIMBRA v1.5 1.5.0 Undefined | Unknown | ")) << summary;
    EXPECT_TRUE (summary.endsWith (" | x64 | 48000 Hz / 512 | out Stereo (2 ch)")) << summary;

    const int build = lines.indexOf ("[THIS BUILD]");
    EXPECT_EQ (lines[build + 1], "Plugin: THE NIMBRA v1.5 1.5.0 Undefined, vendor \"Mirel Tarn\", codes Mrtn / Ndm5");
    // The JUCE version is asked from the library, so the check follows an upgrade; what comes
    // after it is left open.
    EXPECT_TRUE (lines[build + 2].startsWith ("Build: Release, x64, " + juce::SystemStats::getJUCEVersion() + ", "))
        << lines[build + 2];
    EXPECT_TRUE (
        std::regex_match (lines[build + 3].toStdString(),
                          std::regex ("Binary: .+ \\(\\d+\\.\\d MB, modified \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d\\)")))
        << lines[build + 3];

    const int daw = lines.indexOf ("[DAW]");
    EXPECT_EQ (lines[daw + 1], "Host: Unknown, process \""
                                   + juce::File::getSpecialLocation (juce::File::hostApplicationPath).getFileName()
                                   + "\"");
    // The count is read from the shared counter instead of being written as 1, so other live
    // instances in the process do not break the check.
    EXPECT_EQ (lines[daw + 2],
               "Instances of this plugin in this process: " + juce::String (Diagnostics::aliveCount().load())
                   + " (this is #" + juce::String (processor.diagnostics.instance) + ")");
}

TEST_F (ProblemReportTest, WindowPartOfTheOpenLineOnlyWhileAWindowIsOpen)
{
    // Builds a new report on each call, so the changes made between the calls show up in it.
    auto openLine = [this]
    {
        const auto lines = linesOf (report());
        return lines[lines.indexOf ("[DAW]") + 3];
    };

    // A fixed time in milliseconds. Being constexpr, it can be used in the clock lambda without a
    // capture.
    constexpr juce::int64 now = 1'800'000'000'000;
    processor.diagnostics.clock = [] { return now; };
    // 3725000 ms is 3725 s, or 1 h 2 min 5 s. With the clock fixed the text is exact however long
    // the test takes.
    processor.diagnostics.openedAt = now - 3725000;
    EXPECT_EQ (openLine(), "This instance open 01:02:05");

    processor.diagnostics.windowOpenedAt = now - 65000;
    EXPECT_EQ (openLine(), "This instance open 01:02:05, window open 00:01:05");

    // Zero stands for no open window, so the second half of the line disappears again.
    processor.diagnostics.windowOpenedAt = 0;
    EXPECT_EQ (openLine(), "This instance open 01:02:05");
}

TEST_F (ProblemReportTest, ComputerLines)
{
    const auto lines = linesOf (report());
    const int computer = lines.indexOf ("[COMPUTER]");
    utsname system{};
    ASSERT_EQ (::uname (&system), 0);
    // The kernel release comes from uname(), so the ending is compared exactly while the
    // distribution's name may vary.
    const auto osEnd = ", kernel " + juce::String (system.release) + ", 64-bit";
    // "OS: " is four characters, so the length check demands some text between it and the kernel
    // part.
    EXPECT_TRUE (lines[computer + 1].startsWith ("OS: ") && lines[computer + 1].endsWith (osEnd)
                 && lines[computer + 1].length() > 4 + osEnd.length())
        << lines[computer + 1];
    // The processor name may be empty and the feature list may be missing, but threads, cores and
    // MHz must be there.
    EXPECT_TRUE (std::regex_match (lines[computer + 2].toStdString(),
                                   std::regex ("CPU: .* \\d+ threads / \\d+ cores, \\d+ MHz(, [A-Z0-9.\\- ]+)?")))
        << lines[computer + 2];
    EXPECT_TRUE (std::regex_match (lines[computer + 3].toStdString(), std::regex ("RAM: \\d+\\.\\d GB")))
        << lines[computer + 3];
    EXPECT_TRUE (std::regex_match (lines[computer + 4].toStdString(), std::regex ("Model: \\S.*")))
        << lines[computer + 4];
    EXPECT_TRUE (lines[computer + 5].startsWith ("Language: "));

    // The number is taken from the report, compared with JUCE's own count and then used to find
    // the display lines that follow.
    const int count = lines[computer + 6].fromFirstOccurrenceOf ("Displays: ", false, false).getIntValue();
    EXPECT_EQ (count, juce::Desktop::getInstance().getDisplays().displays.size());
    for (int i = 0; i < count; ++i)
    {
        const auto& line = lines[computer + 7 + i];
        // Displays are numbered from 1 in the report but from 0 in the loop.
        EXPECT_TRUE (std::regex_match (
            line.toStdString(),
            std::regex ("  #" + std::to_string (i + 1) + " \\d+ x \\d+ points at \\d+ %, \\d+ dpi(, main)?")))
            << line; // without an editor no display is marked as this window
    }
    // The section must end right after the last counted display, so a surplus line would be
    // noticed.
    EXPECT_EQ (lines[computer + 7 + count], "");
}

TEST_F (ProblemReportTest, DisplayShowingTheEditorIsMarked)
{
    NIMBRA_REQUIRE_DISPLAY();
    const auto& displays = juce::Desktop::getInstance().getDisplays().displays;

    juce::Component editor;
    // Puts the centre of a 200 x 200 window on the centre of the last display, so that display
    // should have the largest overlap.
    editor.setBounds (displays.getLast().totalArea.getCentre().x - 100,
                      displays.getLast().totalArea.getCentre().y - 100, 200, 200);
    editor.addToDesktop (0);
    editor.setVisible (true);
    ASSERT_TRUE (editor.isShowing());

    Diagnostics::ReportInput input;
    input.editor = &editor;
    const auto lines = linesOf (report (input));
    // A missing heading gives -1 + 1 = 0, which the next check rejects.
    const int first = lines.indexOf ("Displays: " + juce::String (displays.size())) + 1;
    ASSERT_GT (first, 0);
    // The mark must be on the last display and on none of the others.
    for (int i = 0; i < displays.size(); ++i)
        EXPECT_EQ (lines[first + i].endsWith (", this window"), i == displays.size() - 1) << lines[first + i];
    EXPECT_TRUE (lines.contains ("Editor 200 x 200 at scale "
                                 + juce::String (juce::Component::getApproximateScaleFactorForComponent (&editor), 2)));
}

TEST_F (ProblemReportTest, AudioSectionIsTheMonitorsDescription)
{
    processor.setRateAndBufferSizeDetails (44100.0, 256);
    processor.prepareToPlay (44100.0, 256);
    const auto lines = linesOf (report());
    const int audio = lines.indexOf ("[AUDIO]");
    // Described after the report was made, so lines can be compared just where they do not change
    // with time.
    const auto described = processor.diagnostics.describeAudio (processor);
    for (int i = 0; i < 9; ++i) // the last line holds a time since the last block
        EXPECT_EQ (lines[audio + 1 + i], described[i]);
    // The processor was prepared but has not handled a block, so the range seen and both counters
    // are still 0.
    EXPECT_EQ (lines[audio + 1],
               "Sample rate 44100 Hz, prepared block 256 (seen 0 .. 0 in 0 blocks since prepare; 0 in all)");
}

TEST_F (ProblemReportTest, WindowSectionFromTheEditorAndThePageFacts)
{
    auto windowLines = [this] (const Diagnostics::ReportInput& input)
    {
        const auto lines = linesOf (report (input));
        juce::StringArray section;
        // JUCE returns an empty text for an index past the end, so the loop also stops if the
        // section is the last one.
        for (int i = lines.indexOf ("[WINDOW]") + 1; lines[i].isNotEmpty(); ++i)
            section.add (lines[i]);
        return section;
    };

    Diagnostics::ReportInput input;
    EXPECT_EQ (windowLines (input), (juce::StringArray{ "(the page sent nothing)" }));

    // An array is not an object with properties, so it is treated as if the page had sent nothing.
    input.pageInfo = juce::Array<juce::var>{ "userAgent", "dpr" };
    EXPECT_EQ (windowLines (input), (juce::StringArray{ "(the page sent nothing)" }));

    juce::Component editor;
    editor.setSize (336, 431);
    input.editor = &editor;
    // The object is reference counted and kept alive by input.pageInfo from the assignment below.
    // This raw pointer may be used only until pageInfo is replaced near the end of the test.
    auto* page = new juce::DynamicObject();
    page->setProperty ("userAgent", "Mozilla/5.0 WebKit");
    page->setProperty ("dpr", 2);
    page->setProperty ("viewport", "336 x 431");
    // 65432.9 ms is 65 whole seconds, shown as 00:01:05. The empty panel below must read as
    // "none".
    page->setProperty ("uptimeMs", 65432.9);
    page->setProperty ("panel", "");
    input.pageInfo = juce::var (page);
    EXPECT_EQ (windowLines (input), (juce::StringArray{ "Editor 336 x 431 at scale 1.00", "WebView: Mozilla/5.0 WebKit",
                                                        "Page: dpr 2, viewport 336 x 431, up 00:01:05, open panel none",
                                                        "Page errors: none" }));

    // The var shares this object, so changes made through the pointer reach the next report
    // without assigning pageInfo again.
    page->setProperty ("panel", "about");
    page->setProperty ("errors", juce::Array<juce::var>{ "first error", "second error" });
    // Without an editor its line is left out, and the page line moves to index 1, where the loop
    // below reads it.
    input.editor = nullptr;
    EXPECT_EQ (windowLines (input),
               (juce::StringArray{ "WebView: Mozilla/5.0 WebKit",
                                   "Page: dpr 2, viewport 336 x 431, up 00:01:05, open panel about",
                                   "Page errors (2, oldest first):", "  first error", "  second error" }));

    // Whatever number the page sends for its uptime.
    const struct { juce::var uptime; const char* shown; } uptimes[] = {
        { 1e300, "2555555555555:33:20" }, { -1e300, "00:00:00" }, { (juce::int64) -5, "00:00:00" }, { "x", "00:00:00" },
        { std::numeric_limits<double>::quiet_NaN(), "00:00:00" },
    };
    // 1e300 does not fit in 64 bits and is held at a limit: 2555555555555:33:20 is 9.2e15 seconds,
    // or 9.2e18 ms, just below the largest signed 64-bit value. Negative numbers, text and NaN
    // give zero.
    for (const auto& u : uptimes)
    {
        page->setProperty ("uptimeMs", u.uptime);
        EXPECT_EQ (windowLines (input)[1], juce::String ("Page: dpr 2, viewport 336 x 431, up ") + u.shown + ", open panel about");
    }

    // Missing properties print as empty texts.
    input.pageInfo = juce::var (new juce::DynamicObject());
    EXPECT_EQ (
        windowLines (input),
        (juce::StringArray{ "WebView: ", "Page: dpr , viewport , up 00:00:00, open panel none", "Page errors: none" }));
}

TEST_F (ProblemReportTest, LogSectionsHoldThisInstanceAndOtherSessions)
{
    processor.diagnostics.log ("something to remember");

    // Another process's session and a second instance of this one share the file.
    juce::FileOutputStream (home.logFile())
        .writeText ("2024-12-15 09:00:00.000  s=0000beef #1  opened (THE NIMBRA v1.5 1.5.0 LV2 in Elsewhere)\n", false,
                    false, nullptr);
    // The temporary stream above is already closed, so its line is in the file. This second
    // instance shares the session id, so its own opening must appear neither as this instance's
    // log nor as another session.
    const Diagnostics sibling;

    const auto lines = linesOf (report());
    const int own = lines.indexOf ("[LOG -- THIS INSTANCE]");
    EXPECT_TRUE (lines[own + 1].endsWith ("  opened (THE NIMBRA v1.5 1.5.0 Undefined in Unknown)"));
    EXPECT_TRUE (lines[own + 2].endsWith ("  something to remember"));
    // An empty third line shows that the sibling's opening did not get into this instance's log.
    EXPECT_EQ (lines[own + 3], "");

    const int earlier = lines.indexOf ("[LOG FILE -- EARLIER SESSIONS]");
    EXPECT_EQ (lines[earlier + 1],
               "Sessions that never closed the plugin (a crash, a force-quit, or still running elsewhere): 1");
    EXPECT_EQ (lines[earlier + 2], "  2024-12-15 09:00:00 s=0000beef in Elsewhere: 1 instance(s) never closed");
    EXPECT_EQ (lines[earlier + 3], "Last 1 lines of other sessions:");
    // The heading at + 3 is followed by the one foreign line at + 4, so the section has to end
    // here.
    EXPECT_EQ (lines[earlier + 5], "");
}

TEST_F (ProblemReportTest, SavedStateBlockIsExactlyWhatTheHostSaves)
{
    // The value is on the normalised scale from 0 to 1. The state is taken after this change and
    // before the report, so both describe the same settings.
    processor.parameters.getParameter ("drive")->setValueNotifyingHost (0.8f);
    juce::MemoryBlock expected;
    processor.getStateInformation (expected);

    const auto lines = linesOf (report());
    const int saved = lines.indexOf ("[SAVED STATE]");
    EXPECT_EQ (lines[saved + 1], "Exactly what the DAW saves for this instance: zlib, then base64.");
    EXPECT_EQ (lines[saved + 2], "(" + juce::String ((int) expected.getSize()) + " bytes)");

    juce::String joined;
    // Joins everything up to the end of the report. The empty entry left by the final line feed
    // adds nothing.
    for (int i = saved + 3; i < lines.size(); ++i)
        joined << lines[i];
    juce::MemoryOutputStream decoded;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (decoded, joined));
    juce::MemoryInputStream compressed (decoded.getData(), decoded.getDataSize(), false);
    juce::GZIPDecompressorInputStream inflater (&compressed, false, juce::GZIPDecompressorInputStream::zlibFormat);
    juce::MemoryBlock inflated;
    inflater.readIntoMemoryBlock (inflated);
    EXPECT_TRUE (inflated == expected);

    // The parameter must also be readable as a line of its own, not just inside the compressed
    // block.
    EXPECT_TRUE (report().contains ("\n  drive "));
}

TEST_F (ProblemReportTest, NamesNeitherTheUserNorTheComputerNorTheHomeFolder)
{
    Diagnostics::ReportInput input;
    juce::Component editor;
    editor.setSize (400, 300);
    input.editor = &editor;
    processor.prepareToPlay (48000.0, 512);

    // The home folder the user really has, so that a binary inside it would have to show "~".
    juce::String realHome;
    // getpwuid() may return null, in which case realHome stays empty and the temporary home is
    // used. The path is copied because the entry belongs to the C library.
    if (const auto* entry = ::getpwuid (::getuid()))
        realHome = entry->pw_dir;

    juce::String full;
    {
        // The block limits the changed HOME to the making of the report; the checks come after it.
        const ScopedEnv homeForTheReport ("HOME", realHome.isNotEmpty() ? realHome : home.path().getFullPathName());
        full = report (input);
    }

    // The Base64 block is compressed state, whose short runs of letters could spell anything.
    const auto searched = full.upToFirstOccurrenceOf ("[SAVED STATE]", false, false);

    // Looks for the word on its own, in any letter case, so a login of "ann" is not found inside
    // "channel". Special characters are escaped first: the dot in "my.pc" matches just a dot.
    auto mentions = [&searched] (const juce::String& word)
    {
        const std::regex pattern (
            "(^|[^A-Za-z0-9])"
                + std::regex_replace (word.toStdString(), std::regex ("[.^$|()\\[\\]{}*+?\\\\-]"), "\\$&")
                + "($|[^A-Za-z0-9])",
            std::regex::icase);
        return std::regex_search (searched.toStdString(), pattern);
    };

    const auto login = juce::SystemStats::getLogonName();
    const auto computer = juce::SystemStats::getComputerName();
    // An empty name would leave a pattern that matches two neighbouring punctuation marks, so the
    // test stops here instead of failing misleadingly below.
    ASSERT_TRUE (login.isNotEmpty());
    ASSERT_TRUE (computer.isNotEmpty());
    EXPECT_FALSE (mentions (login)) << login;
    EXPECT_FALSE (mentions (computer)) << computer;
    // A path is specific enough to search for in the complete report, the saved state included.
    EXPECT_FALSE (full.contains (home.path().getFullPathName()));
    // Leaves out an empty home and "/", for which the search would be for "/" or "//" and say
    // nothing about the user.
    if (realHome.length() > 1)
    {
        EXPECT_FALSE (full.contains (realHome + "/")) << realHome;
    }
}
} // namespace
