/*
 * Builds the problem report as one text from the plugin, its host, the computer, the web page and
 * the log. buildReport drives it: it fills one list of lines section by section, from the helpers
 * here, the platform facts and other methods of Diagnostics, and joins them at the end. The log
 * takes its own path: earlierSessions reads the file under the file lock, and earlierSessionsFrom,
 * which needs only the text and a session id, groups its lines by session. Without an editor, page
 * data or a log the report is still built, with those parts shorter or marked as absent.
 */
#include "qv/Diagnostics.h"
#include "qv/LogFileAccess.h"
#include "qv/PlatformFacts.h"
#include "qv/ReportText.h"
#include "qv/SettingsDump.h"
#include "webview/PageNumbers.h"

#include <map>

namespace qv
{
namespace
{
constexpr int kEarlierSessionLines = 80;

// The first monitor of each host process shortens a log of 1 MiB or more, so a log normally
// stays near that size. A larger file than this (a process that has run and logged for long) is
// read from the whole lines of its last bytes only, so that a huge log costs no more than this.
constexpr juce::int64 kWholeLogReadBytes = 4 * 1048576;

juce::String buildConfiguration()
{
#if JUCE_DEBUG
    return "Debug";
#else
    return "Release";
#endif
}

juce::String compiler()
{
#if defined(__clang__)
    return juce::String ("Clang ") + juce::String (__clang_version__).trim();
#elif defined(__GNUC__)
    return juce::String ("GCC ") + __VERSION__;
#elif defined(_MSC_VER)
    return "MSVC " + juce::String (_MSC_FULL_VER);
#else
    return "unknown compiler";
#endif
}

// A four-character code written character by character ("Mrtn").
juce::String fourCharacters (juce::uint32 code)
{
    juce::String text;
    // Highest byte first, so the text reads as the code was written: 0x4D72746E gives 4D, 72, 74,
    // 6E, which is "Mrtn".
    for (int shift = 24; shift >= 0; shift -= 8)
        text += (juce::juce_wchar) ((code >> shift) & 0xff);
    return text;
}

juce::String manufacturerCode()
{
#ifdef JucePlugin_ManufacturerCode
    return fourCharacters ((juce::uint32) JucePlugin_ManufacturerCode);
#else
    return "Mrtn";
#endif
}

juce::String pluginCode()
{
#ifdef JucePlugin_PluginCode
    return fourCharacters ((juce::uint32) JucePlugin_PluginCode);
#else
    return "Ndm5";
#endif
}

juce::String hostName() { return juce::PluginHostType().getHostDescription(); }

juce::String binaryLine()
{
    // In a plugin this is the plugin's own binary, not the host's program; hostLine names the
    // process. The size is divided by 1048576, so 5242880 bytes read "5.0 MB".
    const auto binary = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName();
    return "Binary: " + report_text::withHomeAbbreviated (binary.getFullPathName(), home) + " ("
           + report_text::oneDecimal ((double) binary.getSize() / 1048576.0) + " MB, modified "
           + binary.getLastModificationTime().formatted ("%Y-%m-%d %H:%M") + ")";
}

juce::String hostLine()
{
    const auto process = juce::File::getSpecialLocation (juce::File::hostApplicationPath).getFileName();
    auto line = "Host: " + hostName() + ", process \"" + process + "\"";
    const auto bundle = platform::hostBundle();
    if (bundle.present)
        line << " " << bundle.identifier << " version " << bundle.shortVersion << " (" << bundle.version << ")";
    return line;
}

juce::String cpuLine()
{
    auto line = "CPU: " + platform::cpuVendor() + " " + platform::cpuBrand() + ", "
                + juce::String (platform::logicalCores()) + " threads / " + juce::String (platform::physicalCores())
                + " cores, " + juce::String (platform::cpuMegahertz()) + " MHz";
    const auto flags = platform::cpuFeatures();
    if (!flags.isEmpty())
        line << ", " << flags.joinIntoString (" ");
    return line;
}

void addDisplayLines (juce::StringArray& out, const juce::Component* editor)
{
    const auto& displays = juce::Desktop::getInstance().getDisplays().displays;
    out.add ("Displays: " + juce::String (displays.size()));

    juce::Array<juce::Rectangle<int>> areas;
    for (const auto& display : displays)
        areas.add (display.totalArea);

    // Stays -1 without a visible editor, and then no display is marked "this window". The areas
    // were added in the order of the displays, so the index fits both lists.
    const int windowDisplay =
        (editor != nullptr && editor->isShowing()) ? report_text::windowDisplay (areas, editor->getScreenBounds()) : -1;

    for (int i = 0; i < displays.size(); ++i)
    {
        const auto& display = displays.getReference (i);
        auto line = "  #" + juce::String (i + 1) + " " + juce::String ((double) display.totalArea.getWidth()) + " x "
                    + juce::String ((double) display.totalArea.getHeight()) + " points at "
                    + juce::String (juce::roundToInt (display.scale * 100.0)) + " %, "
                    + juce::String (juce::roundToInt (display.dpi)) + " dpi";
        if (display.isMain)
            line << ", main";
        if (i == windowDisplay)
            line << ", this window";
        out.add (line);
    }
}

void addWindowLines (juce::StringArray& out, const Diagnostics::ReportInput& input)
{
    if (auto* editor = input.editor)
        out.add ("Editor " + juce::String (editor->getWidth()) + " x " + juce::String (editor->getHeight())
                 + " at scale " + juce::String (juce::Component::getApproximateScaleFactorForComponent (editor), 2));

    const auto& page = input.pageInfo;
    // Leaving here keeps a silent page apart from a healthy one: going on would print empty fields
    // and "Page errors: none" though nothing was reported.
    if (page.getDynamicObject() == nullptr)
    {
        out.add ("(the page sent nothing)");
        return;
    }

    // A property the page left out becomes empty text, so a partial answer still gives its line.
    auto text = [&page] (const char* key) { return page.getProperty (key, {}).toString(); };
    const auto panel = text ("panel");
    // The page's number may be anything; cast beyond int64's range (or NaN) it would be undefined.
    const auto pageUptime = nimbravesk::webview::pageNumber (page.getProperty ("uptimeMs", {}));
    // NaN fails the comparison and becomes 0, as do negative numbers. The cap of 9.2e18 lies just
    // below int64's largest value (about 9.223e18), so the cast below is always defined.
    const auto uptime = pageUptime > 0.0 ? juce::jmin (pageUptime, 9.2e18) : 0.0;
    out.add ("WebView: " + text ("userAgent"));
    out.add ("Page: dpr " + text ("dpr") + ", viewport " + text ("viewport") + ", up "
             + formatDuration ((juce::int64) uptime) + ", open panel "
             + (panel.isEmpty() ? juce::String ("none") : panel));

    // Null when the property is missing or is no array; both cases end in "Page errors: none".
    const auto* errors = page.getProperty ("errors", {}).getArray();
    if (errors != nullptr && !errors->isEmpty())
    {
        out.add ("Page errors (" + juce::String (errors->size()) + ", oldest first):");
        for (const auto& error : *errors)
            out.add ("  " + error.toString());
    }
    else
    {
        out.add ("Page errors: none");
    }
}
} // namespace

juce::String Diagnostics::describeArchitecture()
{
#if JUCE_INTEL && JUCE_64BIT
    juce::String architecture ("x64");
#elif JUCE_ARM && JUCE_64BIT
    juce::String architecture ("arm64");
#else
    juce::String architecture ("unknown");
#endif
    if (platform::runsTranslated())
        architecture << " under Rosetta";
    return architecture;
}

juce::StringArray Diagnostics::earlierSessions() const
{
    juce::String text;
    {
        // Readers of the log must hold this lock. It covers the read and the decoding only; the
        // lines are sorted after it is released, so other users of the log in this process wait
        // less.
        const juce::ScopedLock lock (fileLock());
        if (const auto tail = logfile::readTail (logFile, kWholeLogReadBytes))
        {
            text = logfile::textOf (*tail);
            // A log of 5 MiB is read from 1 MiB on, most likely inside a line, so everything up to
            // the first line feed goes. If there is no line feed at all, nothing is left.
            if (tail->offset > 0) // its first line is only the end of one
                text = text.fromFirstOccurrenceOf ("\n", false, false);
        }
    }
    return earlierSessionsFrom (text, sessionId());
}

// Works in one pass over the lines: each line of another session is kept for the excerpt and also
// counts towards its session's opened and closed instances. The summary of unclosed sessions is
// then made from the counts and the excerpt from the kept lines. Empty text gives "none" and "Last
// 0 lines".
juce::StringArray Diagnostics::earlierSessionsFrom (const juce::String& fileText, const juce::String& currentSession)
{
    struct Session
    {
        // Both are taken from the session's first "opened" line and stay empty when the text holds
        // only later lines of that session.
        juce::String firstOpened, host;
        int opened = 0, closed = 0;
    };
    // Ordered by session id, so the unclosed sessions are listed in that order and not by time.
    std::map<juce::String, Session> sessions;
    juce::StringArray otherLines;

    juce::StringArray fileLines;
    fileLines.addLines (fileText);

    for (const auto& line : fileLines)
    {
        if (line.trim().isEmpty())
            continue;

        // A line broken by a line feed inside a message has no marker and is left out.
        const int marker = line.indexOf ("  s=");
        if (marker < 0)
            continue;
        // The marker is 4 characters long and the id runs to the next space: "  s=ab12  opened ("
        // gives "ab12".
        const auto id = line.substring (marker + 4).upToFirstOccurrenceOf (" ", false, false);
        // The current session is skipped because its instances are still open and would count as
        // never closed.
        if (id.isEmpty() || id == currentSession)
            continue;

        otherLines.add (line);
        // Creates the entry with both counts at 0 when the id is new.
        auto& session = sessions[id];

        // The two-space prefix matches the monitor's lines only, never "window opened".
        if (line.contains ("  opened ("))
        {
            // Later instances of the same session only raise the count; time and host stay those
            // of the first.
            if (++session.opened == 1)
            {
                session.firstOpened = line.substring (0, 19);
                const auto afterIn = line.fromFirstOccurrenceOf (" in ", false, false);
                // Cuts at the last bracket, so brackets within the host's name survive: " in Host
                // (x64))" gives "Host (x64)".
                session.host = afterIn.containsChar (')') ? afterIn.upToLastOccurrenceOf (")", false, false) : afterIn;
            }
        }
        else if (line.contains ("  closed ("))
        {
            ++session.closed;
        }
    }

    juce::StringArray out;
    int neverClosed = 0;
    for (const auto& [id, session] : sessions)
        if (session.opened > session.closed)
            ++neverClosed;

    out.add ("Sessions that never closed the plugin (a crash, a force-quit, or still running elsewhere): "
             + (neverClosed > 0 ? juce::String (neverClosed) : juce::String ("none")));
    for (const auto& [id, session] : sessions)
        if (session.opened > session.closed)
            out.add ("  " + session.firstOpened + " s=" + id + " in " + session.host + ": "
                     + juce::String (session.opened - session.closed) + " instance(s) never closed");

    const int shown = juce::jmin (kEarlierSessionLines, otherLines.size());
    out.add ("Last " + juce::String (shown) + " lines of other sessions:");
    // With 200 kept lines this runs from 120 to 199, the newest 80 in file order.
    for (int i = otherLines.size() - shown; i < otherLines.size(); ++i)
        out.add ("  " + otherLines[i]);
    return out;
}

// Belongs on the message thread, as it reads JUCE components and the desktop's displays; it also
// reads the log file and may wait for its lock. The editor, the note, the page data and the extra
// lines are optional.
juce::String Diagnostics::buildReport (juce::AudioProcessor& processor, const ReportInput& input)
{
    // Taken once, so the identifier, the "Made" line and the open times all refer to the same
    // moment.
    const juce::Time now (clock());
    // The bound is exclusive: 0 to 65535 fits the identifier's four hex digits.
    const int number = juce::Random::getSystemRandom().nextInt (65536);

    juce::StringArray out;
    auto section = [&out] (const juce::String& title)
    {
        out.add ("");
        out.add ("[" + title + "]");
    };

    out.add (processor.getName().toUpperCase() + " -- PROBLEM REPORT " + report_text::identifier (number, now));
    out.add ("Made " + now.formatted ("%Y-%m-%d %H:%M:%S") + " (UTC"
             + report_text::utcOffset (now.getUTCOffsetSeconds())
             + "). Nothing here names you or your computer; nothing was sent.");

    const auto note = input.note.trim();
    if (note.isNotEmpty())
    {
        section ("WHAT HAPPENED");
        out.add (note);
    }

    section ("SUMMARY");
    out.add (describePlugin() + " | " + hostName() + " | " + platform::operatingSystem() + " | "
             + describeArchitecture() + " | " + juce::String (processor.getSampleRate()) + " Hz / "
             + juce::String (processor.getBlockSize()) + " | out " + describeBus (processor, false));

    section ("THIS BUILD");
    out.add ("Plugin: " + describePlugin() + ", vendor \"Mirel Tarn\", codes " + manufacturerCode() + " / "
             + pluginCode());
    out.add ("Build: " + buildConfiguration() + ", " + describeArchitecture() + ", "
             + juce::SystemStats::getJUCEVersion() + ", " + compiler());
    out.add (binaryLine());

    section ("DAW");
    out.add (hostLine());
    out.add ("Instances of this plugin in this process: " + juce::String (aliveCount().load()) + " (this is #"
             + juce::String (instance) + ")");
    auto openLine = "This instance open " + formatDuration (now.toMilliseconds() - openedAt);
    // Loaded once, so the value tested is the value subtracted even if the window closes
    // meanwhile. Zero or less leaves out the window's part.
    const auto windowOpened = windowOpenedAt.load();
    if (windowOpened > 0)
        openLine << ", window open " << formatDuration (now.toMilliseconds() - windowOpened);
    out.add (openLine);

    section ("COMPUTER");
    out.add ("OS: " + platform::operatingSystem() + ", 64-bit");
    out.add (cpuLine());
    out.add ("RAM: " + report_text::oneDecimal ((double) platform::memoryMegabytes() / 1024.0) + " GB");
    // With both names empty only the space remains; trimming it lets the test below choose
    // "unknown".
    const auto model = (platform::deviceManufacturer() + " " + platform::deviceModel()).trim();
    out.add ("Model: " + (model.isEmpty() ? juce::String ("unknown") : model));
    out.add ("Language: " + platform::languageCode() + " / " + platform::countryCode() + " (display "
             + platform::preferredLanguage() + ")");
    addDisplayLines (out, input.editor);

    section ("AUDIO");
    out.addArray (describeAudio (processor));

    if (!input.extraLines.isEmpty())
    {
        section (processor.getName().toUpperCase());
        out.addArray (input.extraLines);
    }

    section ("WINDOW");
    addWindowLines (out, input);

    section ("LOG -- THIS INSTANCE");
    out.addArray (copyLines());

    section ("LOG FILE -- EARLIER SESSIONS");
    out.addArray (earlierSessions());

    out.add ("");
    // Trailing line ends are cut so that the next section's own blank line is the only gap.
    out.add (buildSettingsDump (processor).trimEnd());

    section ("SAVED STATE");
    juce::MemoryBlock state;
    // Asks the processor through the same call a host uses to save it, so the block shows what
    // would be stored at this moment.
    processor.getStateInformation (state);
    out.addArray (report_text::savedStateLines (state));

    return out.joinIntoString ("\n") + "\n";
}
} // namespace qv
