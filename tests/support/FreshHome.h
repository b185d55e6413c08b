#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace testsupport
{
// Makes `folder` the user's home for this process: HOME, and XDG_CONFIG_HOME under it, where the
// diagnostics log lives.
inline void pointHomeAt (const std::string& folder)
{
    ::setenv ("HOME", folder.c_str(), 1);
    ::setenv ("XDG_CONFIG_HOME", (folder + "/.config").c_str(), 1);
}

// Points HOME and XDG_CONFIG_HOME at a new empty folder under /tmp for the life of the object, so
// that a test run never reads or writes a real user's files (the diagnostics log lives under
// $HOME/.config), and removes the folder again when the run ends.
class FreshHomeFolder
{
public:
    explicit FreshHomeFolder (const char* prefix)
    {
        std::string pattern = std::string ("/tmp/") + prefix + "-XXXXXX";
        if (const char* home = ::mkdtemp (pattern.data()))
        {
            folder = home;
            pointHomeAt (folder);
        }
    }

    ~FreshHomeFolder()
    {
        std::error_code ignored;
        if (!folder.empty())
            std::filesystem::remove_all (folder, ignored);
    }

    FreshHomeFolder (const FreshHomeFolder&) = delete;
    FreshHomeFolder& operator= (const FreshHomeFolder&) = delete;

private:
    std::string folder;
};
} // namespace testsupport
