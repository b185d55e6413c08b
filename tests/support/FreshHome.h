#pragma once

#include <cstdlib>
#include <string>

namespace testsupport
{
// Points HOME and XDG_CONFIG_HOME at a new empty folder under /tmp, so that a test run never
// reads or writes a real user's files (the diagnostics log lives under $HOME/.config).
inline void useFreshHomeFolder (const char* prefix)
{
    std::string pattern = std::string ("/tmp/") + prefix + "-XXXXXX";
    if (const char* home = ::mkdtemp (pattern.data()))
    {
        const std::string config = std::string (home) + "/.config";
        ::setenv ("HOME", home, 1);
        ::setenv ("XDG_CONFIG_HOME", config.c_str(), 1);
    }
}
} // namespace testsupport
