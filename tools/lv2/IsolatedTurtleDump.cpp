// Runs JUCE's LV2 Turtle helper with a home of its own.
//
// To write the bundle's Turtle, JUCE's helper loads the freshly built plug-in and opens an
// instance and its editor. Run as it is, that instance writes where a user's would: a session
// into the user's diagnostics log (which a later problem report shows as if the user had run
// the plug-in), GTK's settings cache, the web view's data. So the build runs the helper through
// this program, with HOME, the XDG folders and the temporary folder pointed into a fresh folder
// that is removed afterwards, and GSettings kept in memory.
//
//   nimbra_lv2_isolated_turtle_dump <plug-in binary>      (the arguments go to the helper)
//
// Exits with the helper's status; 127 when it could not be run.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifndef NIMBRA_TURTLE_DUMP_PROGRAM
 #error "NIMBRA_TURTLE_DUMP_PROGRAM must name JUCE's LV2 helper program"
#endif

namespace
{
int removeEntry (const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove (path) == 0 ? 0 : (errno == ENOENT ? 0 : -1);
}

bool makeFolder (const std::string& path)
{
    return ::mkdir (path.c_str(), 0700) == 0 || errno == EEXIST;
}
} // namespace

int main (int argc, char** argv)
{
    const char* parentTemp = std::getenv ("TMPDIR");
    std::string templ = std::string (parentTemp != nullptr && *parentTemp != '\0' ? parentTemp : "/tmp")
                        + "/nimbra-lv2-turtle.XXXXXX";
    std::vector<char> folder (templ.begin(), templ.end());
    folder.push_back ('\0');
    if (::mkdtemp (folder.data()) == nullptr)
    {
        std::fprintf (stderr, "isolated turtle dump: no temporary folder in %s: %s\n", templ.c_str(), std::strerror (errno));
        return 127;
    }
    const std::string root (folder.data());
    const std::string home = root + "/home", temp = root + "/tmp";
    const std::string config = home + "/.config", cache = home + "/.cache", data = home + "/.local/share",
                      state = home + "/.local/state";

    const bool made = makeFolder (home) && makeFolder (temp) && makeFolder (home + "/.local");
    if (! made)
    {
        std::fprintf (stderr, "isolated turtle dump: cannot make folders in %s\n", root.c_str());
        ::nftw (root.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
        return 127;
    }

    const pid_t child = ::fork();
    if (child == 0)
    {
        ::setenv ("HOME", home.c_str(), 1);
        ::setenv ("XDG_CONFIG_HOME", config.c_str(), 1);
        ::setenv ("XDG_CACHE_HOME", cache.c_str(), 1);
        ::setenv ("XDG_DATA_HOME", data.c_str(), 1);
        ::setenv ("XDG_STATE_HOME", state.c_str(), 1);
        ::setenv ("TMPDIR", temp.c_str(), 1);
        ::setenv ("GSETTINGS_BACKEND", "memory", 1);
        // The user's session bus and runtime folder belong to the user's desktop, not to a build.
        ::unsetenv ("XDG_RUNTIME_DIR");
        ::unsetenv ("DBUS_SESSION_BUS_ADDRESS");

        std::vector<char*> args;
        args.push_back (const_cast<char*> (NIMBRA_TURTLE_DUMP_PROGRAM));
        for (int i = 1; i < argc; ++i)
            args.push_back (argv[i]);
        args.push_back (nullptr);
        ::execv (NIMBRA_TURTLE_DUMP_PROGRAM, args.data());
        std::fprintf (stderr, "isolated turtle dump: cannot run %s: %s\n", NIMBRA_TURTLE_DUMP_PROGRAM, std::strerror (errno));
        ::_exit (127);
    }

    int status = 0;
    int result = 127;
    if (child < 0)
        std::fprintf (stderr, "isolated turtle dump: fork failed: %s\n", std::strerror (errno));
    else
    {
        while (::waitpid (child, &status, 0) < 0 && errno == EINTR)
        {
        }
        if (WIFEXITED (status))
            result = WEXITSTATUS (status);
        else
        {
            std::fprintf (stderr, "isolated turtle dump: the helper ended by signal %d\n", WIFSIGNALED (status) ? WTERMSIG (status) : 0);
            result = 126;
        }
    }

    ::nftw (root.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    return result;
}
