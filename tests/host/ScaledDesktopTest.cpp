#include <gtest/gtest.h>

#include "support/PrivateDesktop.h"

#include <juce_graphics/juce_graphics.h>

#include <csignal>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// The page on desktops scaled the ways GTK users scale them (GDK_SCALE, GDK_DPI_SCALE, the Xft.dpi
// resource), in the built Standalone app and in jalv.gtk3 (Debian's LV2 host), on a display of
// the test's own with openbox: the page's window must be the editor's area, and the card must look
// as it does on a plain desktop, pixel for pixel. The plain desktop's page runs beside each scaled
// one, and the two are compared until they agree: each draws its fonts and images as they arrive.

using hosttest::PrivateDesktop;
using testsupport::waitUntil;

namespace
{
// A program run with no input and its output (both streams) into `outputFile`; asked to end when
// this goes, and killed when it has not within the ceiling.
class Program
{
public:
    Program (const juce::StringArray& command, const juce::File& outputFile)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 1, outputFile.getFullPathName().toRawUTF8(),
                                          O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2 (&actions, 1, 2);
        std::vector<std::string> arguments;
        for (const auto& argument : command)
            arguments.push_back (argument.toStdString());
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back (argument.data());
        argv.push_back (nullptr);
        if (posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid = 0;
        posix_spawn_file_actions_destroy (&actions);
    }

    ~Program()
    {
        if (pid <= 0)
            return;
        ::kill (pid, SIGTERM);
        if (!waitUntil ([&] { return !isRunning(); }))
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
    }

    pid_t getPid() const { return pid; }

    bool isRunning()
    {
        if (pid <= 0 || ended)
            return false;
        ended = ::waitpid (pid, nullptr, WNOHANG) == pid;
        return !ended;
    }

private:
    pid_t pid = 0;
    bool ended = false;
};

struct Scaling
{
    const char* gdkScale;    // nullptr: not set
    const char* gdkDpiScale; // nullptr: not set
    int xftDpi;

    juce::String describe() const
    {
        juce::String text;
        if (gdkScale != nullptr)
            text << "GDK_SCALE=" << gdkScale << " ";
        if (gdkDpiScale != nullptr)
            text << "GDK_DPI_SCALE=" << gdkDpiScale << " ";
        return text + "Xft.dpi " + juce::String (xftDpi);
    }
};

constexpr Scaling kPlainDesktop{ nullptr, nullptr, 96 };

// A desktop scaled to 200 % through GTK's environment, with the font resolution at 1, 1.5 and 2
// times, and with GDK_DPI_SCALE=0.5 as such desktops set it to keep text from doubling.
constexpr Scaling kScaledDesktops[] = {
    { "2", nullptr, 96 }, { "2", "0.5", 96 },    { "2", nullptr, 144 },
    { "2", "0.5", 144 },  { "2", nullptr, 192 }, { "2", "0.5", 192 },
};

// Inside the card's rim, in the pixels of a 336 x 431 page: the card draws all of it, so nothing of
// the animated background behind the card shows there.
const juce::Rectangle<int> kInsideTheCard{ 32, 32, 272, 367 };

// Pixels of `area` whose colour differs between the pictures by more than a tenth of the range in
// any channel; the whole area when the pictures do not both cover it.
int differingPixels (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    if (!a.isValid() || !b.isValid() || !a.getBounds().contains (area) || !b.getBounds().contains (area))
        return area.getWidth() * area.getHeight();
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            const auto most = std::max ({ std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                                          std::abs (p.getBlue() - q.getBlue()) });
            count += most > 25 ? 1 : 0;
        }
    return count;
}

// A window of `xwininfo -tree`, with the window that holds it.
struct TreeWindow
{
    juce::int64 id = 0, parent = 0;
    juce::String name;
    juce::Rectangle<int> bounds; // size, and place on the screen
};

// The windows below `top` as `xwininfo -tree` lists them (each line indented three spaces per
// level: "0x80000e "name": ("res" "class")  400x432+0+0  +475+328").
std::vector<TreeWindow> windowTree (const PrivateDesktop& desktop, juce::int64 top)
{
    std::vector<TreeWindow> windows;
    std::vector<std::pair<int, juce::int64>> holders{ { -1, top } };
    for (const auto& line :
         juce::StringArray::fromLines (desktop.output ({ "xwininfo", "-tree", "-id", juce::String (top) })))
    {
        const auto trimmed = line.trimStart();
        if (!trimmed.startsWith ("0x"))
            continue;
        const int indent = line.length() - trimmed.length();
        while (holders.size() > 1 && holders.back().first >= indent)
            holders.pop_back();

        TreeWindow w;
        w.id = trimmed.upToFirstOccurrenceOf (" ", false, false).getHexValue64();
        w.parent = holders.back().second;
        w.name = trimmed.fromFirstOccurrenceOf ("\"", false, false).upToFirstOccurrenceOf ("\"", false, false);
        auto tokens = juce::StringArray::fromTokens (trimmed.fromLastOccurrenceOf (")", false, false), " ", "");
        tokens.removeEmptyStrings();
        if (tokens.size() >= 2)
        {
            const auto size = tokens[0].upToFirstOccurrenceOf ("+", false, false);
            const auto place = juce::StringArray::fromTokens (tokens[1].substring (1), "+", "");
            w.bounds = { place[0].getIntValue(), place[1].getIntValue(),
                         size.upToFirstOccurrenceOf ("x", false, false).getIntValue(),
                         size.fromFirstOccurrenceOf ("x", false, false).getIntValue() };
        }
        windows.push_back (w);
        holders.emplace_back (indent, w.id);
    }
    return windows;
}

// One run of a program that shows the plug-in's page: the Standalone app, or jalv.gtk3 with the
// LV2. Ends the program when it goes.
class PageProgram
{
public:
    PageProgram (const PrivateDesktop& d, const juce::StringArray& environment, const juce::StringArray& command)
        : desktop (d)
    {
        home.createDirectory();
        juce::StringArray full{ "env", "HOME=" + home.getFullPathName(),
                                "XDG_CONFIG_HOME=" + home.getChildFile (".config").getFullPathName(),
                                "NIMBRA_WEBVIEW_TRACE=" + trace.getFile().getFullPathName() };
        full.addArray (environment);
        full.addArray (command);
        // What the program and its web-view processes print, for a failure.
        process = std::make_unique<Program> (desktop.onThisDisplay (full), output.getFile());
    }

    ~PageProgram()
    {
        process.reset();
        home.deleteRecursively();
    }

    // Waits for the page to have started and its window to be the size of the window it is
    // embedded in (which JUCE keeps the editor's size); false when it never is.
    bool waitForPage()
    {
        if (!process->isRunning()
            || !waitUntil ([&] { return trace.getFile().loadFileAsString().contains ("\"setDesignSize\""); }))
            return fail ("the page did not start");
        const auto found = waitUntil (
            [&]
            {
                findPage();
                return page.has_value() && socket.has_value() && page->bounds == socket->bounds;
            });
        if (!found)
            return fail (page.has_value() && socket.has_value() ? "the page's window is " + page->bounds.toString()
                                                                      + ", its editor's " + socket->bounds.toString()
                                                                : juce::String ("no page window"));
        return true;
    }

    juce::Rectangle<int> pageBounds() const { return page.has_value() ? page->bounds : juce::Rectangle<int>(); }

    // Moves the program's window, so that it and another one do not cover each other: a picture
    // of a window is taken from the screen.
    void moveTo (int x, int y) const
    {
        desktop.output ({ "xdotool", "windowmove", "--sync", juce::String (top), juce::String (x), juce::String (y) });
    }

    juce::Image picture (const juce::File& shot) const
    {
        shot.deleteFile();
        if (!page.has_value()
            || desktop.output ({ "import", "-window", juce::String (page->id), shot.getFullPathName() }).isNotEmpty())
            return {};
        return juce::ImageFileFormat::loadFrom (shot);
    }

    juce::String problem() const
    {
        return problemText + "\n--- what the program printed (last 2000 characters):\n"
               + output.getFile().loadFileAsString().getLastCharacters (2000);
    }

private:
    void findPage()
    {
        page.reset();
        socket.reset();
        top = desktop
                  .output ({ "xdotool", "search", "--onlyvisible", "--all", "--pid", juce::String (process->getPid()),
                             "--name", "^THE NIMBRA v1\\.5$" })
                  .trim()
                  .upToFirstOccurrenceOf ("\n", false, false)
                  .getLargeIntValue();
        if (top == 0)
            return;
        const auto windows = windowTree (desktop, top);
        for (const auto& w : windows)
            if (w.name == "nimbra-webview-host")
                page = w;
        if (page.has_value())
            for (const auto& w : windows)
                if (w.id == page->parent)
                    socket = w;
    }

    bool fail (const juce::String& text)
    {
        problemText = text;
        return false;
    }

    const PrivateDesktop& desktop;
    const juce::TemporaryFile trace{ ".trace" };
    const juce::TemporaryFile output{ ".out" };
    const juce::File home = juce::File::createTempFile ("home");
    std::unique_ptr<Program> process;
    juce::int64 top = 0;
    std::optional<TreeWindow> page, socket;
    juce::String problemText;
};

juce::File artefacts()
{
    auto folder = juce::File::getCurrentWorkingDirectory().getChildFile ("test-artefacts");
    folder.createDirectory();
    return folder;
}

enum class Host
{
    standalone,
    jalv
};

class ScaledDesktop : public ::testing::TestWithParam<Host>
{
protected:
    void SetUp() override
    {
        for (const auto* tool : { "Xvfb", "openbox", "xdotool", "import", "xwininfo", "xprop" })
            ASSERT_TRUE (hosttest::toolInstalled (tool)) << tool << ": scripts/setup.sh installs it";
        if (GetParam() == Host::jalv)
            for (const auto* tool : { "jalv.gtk3", "jackd", "jack_wait" })
                ASSERT_TRUE (hosttest::toolInstalled (tool)) << tool << ": scripts/setup.sh installs it";

        desktop = std::make_unique<PrivateDesktop> (true);
        ASSERT_TRUE (desktop->isReady()) << "no display of our own: " << desktop->getProblem();
        if (GetParam() == Host::jalv)
            startJack();
    }

    void TearDown() override
    {
        jack.reset();
        desktop.reset();
    }

    // A JACK server without sound hardware for jalv, under a name of its own.
    void startJack()
    {
        jackName = "nimbra-scaled-" + juce::String (::getpid());
        jack = std::make_unique<Program> (juce::StringArray{ "jackd", "--no-realtime", "--timeout", "30000", "-n",
                                                             jackName, "-d", "dummy", "-r", "48000", "-p", "512" },
                                          jackOutput.getFile());
        juce::ChildProcess ready;
        ASSERT_TRUE (ready.start ({ "jack_wait", "-s", jackName, "-w", "-t", "120" }, 0)
                     && ready.waitForProcessToFinish (150000) && ready.getExitCode() == 0)
            << "the JACK server " << jackName << " did not start: " << jackOutput.getFile().loadFileAsString();
    }

    juce::String hostName() const { return GetParam() == Host::jalv ? "jalv" : "standalone"; }

    std::unique_ptr<PageProgram> start (const Scaling& scaling)
    {
        desktop->output ({ "xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER",
                           "Xft.dpi:\t" + juce::String (scaling.xftDpi) + "\n" });
        juce::StringArray environment;
        if (scaling.gdkScale != nullptr)
            environment.add ("GDK_SCALE=" + juce::String (scaling.gdkScale));
        if (scaling.gdkDpiScale != nullptr)
            environment.add ("GDK_DPI_SCALE=" + juce::String (scaling.gdkDpiScale));

        if (GetParam() == Host::standalone)
        {
            // Built next to the VST3: .../Release/VST3/<bundle> and .../Release/Standalone/<app>.
            const auto app = juce::File (NIMBRA_VST3_PATH)
                                 .getParentDirectory()
                                 .getParentDirectory()
                                 .getChildFile ("Standalone/THE NIMBRA v1.5");
            return std::make_unique<PageProgram> (*desktop, environment, juce::StringArray{ app.getFullPathName() });
        }

        environment.addArray ({ "LV2_PATH=" + juce::File (NIMBRA_LV2_DIR).getParentDirectory().getFullPathName(),
                                "JACK_DEFAULT_SERVER=" + jackName, "JACK_NO_START_SERVER=1" });
        return std::make_unique<PageProgram> (*desktop, environment,
                                              juce::StringArray{ "jalv.gtk3", "--no-menu", NIMBRA_LV2_URI });
    }

    std::unique_ptr<PrivateDesktop> desktop;
    const juce::TemporaryFile jackOutput{ ".out" };
    std::unique_ptr<Program> jack;
    juce::String jackName;
};
} // namespace

TEST_P (ScaledDesktop, ThePageFillsTheEditorAndLooksAsOnAPlainDesktop)
{
    auto plain = start (kPlainDesktop);
    ASSERT_TRUE (plain->waitForPage()) << plain->problem();
    ASSERT_EQ (plain->pageBounds().getWidth(), 336);
    ASSERT_EQ (plain->pageBounds().getHeight(), 431);
    plain->moveTo (0, 0);
    const auto plainShot = artefacts().getChildFile ("scaled-" + hostName() + "-plain.png");

    for (const auto& scaling : kScaledDesktops)
    {
        SCOPED_TRACE (scaling.describe());
        auto scaled = start (scaling);
        // The page's window has the editor's size: none of it cut off, none of the editor empty.
        ASSERT_TRUE (scaled->waitForPage()) << scaled->problem();
        EXPECT_EQ (scaled->pageBounds().getWidth(), 336);
        EXPECT_EQ (scaled->pageBounds().getHeight(), 431);
        scaled->moveTo (640, 0);

        // The card drawn at the editor's pixels, as on the plain desktop: the same size, place,
        // shape and lettering, and as sharp.
        const auto shot =
            artefacts().getChildFile ("scaled-" + hostName() + "-" + juce::String (scaling.gdkScale) + "-"
                                      + juce::String (scaling.gdkDpiScale != nullptr ? scaling.gdkDpiScale : "1") + "-"
                                      + juce::String (scaling.xftDpi) + ".png");
        int differing = 0;
        const auto same = waitUntil (
            [&]
            {
                differing = differingPixels (plain->picture (plainShot), scaled->picture (shot), kInsideTheCard);
                return differing <= 20;
            });
        EXPECT_TRUE (same) << differing
                           << " pixels of the card differ from the plain desktop's: " << shot.getFullPathName()
                           << " against " << plainShot.getFullPathName();
    }
}

INSTANTIATE_TEST_SUITE_P (Hosts, ScaledDesktop, ::testing::Values (Host::standalone, Host::jalv),
                          [] (const auto& info)
                          { return std::string (info.param == Host::jalv ? "Jalv" : "Standalone"); });
