#pragma once

#include "../support/FreshHome.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace fuzzhome
{
// Points HOME at a fresh folder for the run (removed when the fuzzer exits) and puts a folder where
// the diagnostics log would be: every line the plug-in logs then fails at once, silently, so that a
// run of millions of states neither waits on the file nor fills the disk.
inline void keepLogOutOfTheUsersHome (const char* prefix)
{
    static const testsupport::FreshHomeFolder home (prefix);
    if (const char* config = std::getenv ("XDG_CONFIG_HOME"))
    {
        std::error_code ignored;
        std::filesystem::create_directories (std::string (config) + "/Mirel Tarn/THE NIMBRA/diagnostics.log", ignored);
    }
}
} // namespace fuzzhome
