#pragma once

#include "../support/FreshHome.h"

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <string>

namespace qvtest
{
// Points HOME (and XDG_CONFIG_HOME) at a fresh folder under /tmp for one test, so that every
// monitor constructed meanwhile writes its own clean log; restores the previous values and
// removes the folder afterwards.
class TempHome
{
public:
    TempHome()
    {
        char pattern[] = "/tmp/nimbra-diag-XXXXXX";
        if (const char* made = ::mkdtemp (pattern))
            folder = juce::File (juce::String (made));

        remember ("HOME", oldHome, hadHome);
        remember ("XDG_CONFIG_HOME", oldConfig, hadConfig);
        testsupport::pointHomeAt (folder.getFullPathName().toStdString());
    }

    ~TempHome()
    {
        restore ("HOME", oldHome, hadHome);
        restore ("XDG_CONFIG_HOME", oldConfig, hadConfig);
        folder.deleteRecursively();
    }

    const juce::File& path() const { return folder; }

    juce::File logFile() const { return folder.getChildFile (".config/Mirel Tarn/THE NIMBRA/diagnostics.log"); }

    // The log file's physical lines (split at line feeds only), without the final empty piece.
    juce::StringArray fileLines() const
    {
        juce::StringArray result;
        result.addTokens (logFile().loadFileAsString(), "\n", "");
        if (!result.isEmpty() && result[result.size() - 1].isEmpty())
            result.remove (result.size() - 1);
        return result;
    }

private:
    static void remember (const char* name, std::string& value, bool& had)
    {
        const char* current = std::getenv (name);
        had = current != nullptr;
        value = had ? current : "";
    }

    static void restore (const char* name, const std::string& value, bool had)
    {
        if (had)
            ::setenv (name, value.c_str(), 1);
        else
            ::unsetenv (name);
    }

    juce::File folder;
    std::string oldHome, oldConfig;
    bool hadHome = false, hadConfig = false;

    JUCE_DECLARE_NON_COPYABLE (TempHome)
};

// The message of a memory line: everything after "HH:MM:SS.mmm  ".
inline juce::String messageOf (const juce::String& memoryLine) { return memoryLine.substring (14); }

// The message of a file line: everything after "  s=xxxxxxxx #n  ".
inline juce::String messageOfFileLine (const juce::String& fileLine)
{
    const auto afterSession = fileLine.fromFirstOccurrenceOf ("  s=", false, false);
    return afterSession.fromFirstOccurrenceOf ("  ", false, false);
}
} // namespace qvtest
