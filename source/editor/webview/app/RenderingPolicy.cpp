/*
 * Decides from one environment variable and a folder listing whether OpenGL has a GPU to run on.
 */
#include "editor/webview/app/RenderingPolicy.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>

namespace nimbravesk::webview::rendering
{
bool hasGpu (const std::string& driFolder)
{
    const char* software = std::getenv ("LIBGL_ALWAYS_SOFTWARE");
    // Unset, empty and "0" leave the decision to the folder; "1" ends it here.
    if (software != nullptr && *software != '\0' && std::strcmp (software, "0") != 0)
        return false;

    bool found = false;
    // A folder that cannot be opened counts as no GPU.
    if (auto* folder = ::opendir (driFolder.c_str()))
    {
        while (auto* entry = ::readdir (folder))
            found = found || std::strncmp (entry->d_name, "renderD", 7) == 0;
        ::closedir (folder);
    }
    return found;
}
} // namespace nimbravesk::webview::rendering
