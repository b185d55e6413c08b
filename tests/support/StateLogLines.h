#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// The plug-in's lines about loading states in its diagnostics log, for tests that host the built
// plug-in (plain C++: the LV2 test host links no JUCE).
namespace testsupport
{
inline std::string diagnosticsLogPath()
{
    const char* config = std::getenv ("XDG_CONFIG_HOME");
    const char* home = std::getenv ("HOME");
    const std::string folder = config != nullptr ? config : std::string (home != nullptr ? home : "") + "/.config";
    return folder + "/Mirel Tarn/THE NIMBRA/diagnostics.log";
}

inline std::uintmax_t diagnosticsLogSize()
{
    std::error_code error;
    const auto size = std::filesystem::file_size (diagnosticsLogPath(), error);
    return error ? 0 : size;
}

// The lines about loading states that the log gained past `offset` bytes, each from its "state".
inline std::vector<std::string> stateLinesSince (std::uintmax_t offset)
{
    std::ifstream in (diagnosticsLogPath());
    in.seekg ((std::streamoff) offset);
    std::vector<std::string> lines;
    for (std::string line; std::getline (in, line);)
        for (const char* start : { "state loaded: ", "state NOT loaded: " })
            if (const auto at = line.find (start); at != std::string::npos)
                lines.push_back (line.substr (at));
    return lines;
}
} // namespace testsupport
