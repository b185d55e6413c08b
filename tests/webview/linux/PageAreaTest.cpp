#include <gtest/gtest.h>

#include "webview/linux/MessageTypeface.h"
#include "webview/linux/PageArea.h"
#include "webview/linux/WebKitBackend.h"

#include <cmath>
#include <cstdlib>
#include <sys/inotify.h>
#include <unistd.h>

// The message in place of a page that stopped working draws in the typeface the plug-in carries,
// and never makes JUCE look through the system's fonts (which opens every font file installed:
// seconds on a desktop with thousands of fonts, on the host's message thread).

using nimbravesk::webview::linuxengine::PageArea;
using nimbravesk::webview::linuxengine::WebKitBackend;

namespace
{
// Counts the files opened in a folder.
class OpenWatch
{
public:
    explicit OpenWatch (const juce::File& folder)
        : fd (::inotify_init1 (IN_NONBLOCK))
    {
        if (fd >= 0)
            ::inotify_add_watch (fd, folder.getFullPathName().toRawUTF8(), IN_OPEN);
    }
    ~OpenWatch()
    {
        if (fd >= 0)
            ::close (fd);
    }

    bool isValid() const { return fd >= 0; }

    // Opens since the last call.
    int opens()
    {
        int n = 0;
        alignas (inotify_event) char buffer[4096];
        for (;;)
        {
            const auto got = ::read (fd, buffer, sizeof (buffer));
            if (got <= 0)
                return n;
            for (auto* p = buffer; p < buffer + got;)
            {
                const auto* event = reinterpret_cast<const inotify_event*> (p);
                n += (event->mask & IN_OPEN) != 0 ? 1 : 0;
                p += sizeof (inotify_event) + event->len;
            }
        }
    }

private:
    int fd;
};

// Pixels in the message's own colour (#D8D4D0), or near it at the edges of its strokes.
int messagePixels (const juce::Image& image)
{
    int n = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            n += std::abs (c.getRed() - 0xd8) < 24 && std::abs (c.getGreen() - 0xd4) < 24
                         && std::abs (c.getBlue() - 0xd0) < 24
                     ? 1
                     : 0;
        }
    return n;
}
} // namespace

TEST (PageAreaTest, EveryCharacterOfTheMessageHasItsOutlineInTheCarriedTypeface)
{
    const auto typeface = nimbravesk::webview::linuxengine::makeMessageTypeface();
    ASSERT_NE (typeface, nullptr);
    EXPECT_EQ (typeface->getName(), "Inter");

    const juce::String message (WebKitBackend::kGaveUpMessage);
    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    typeface->getGlyphPositions (message, glyphs, offsets);
    ASSERT_EQ (glyphs.size(), message.length());
    for (int i = 0; i < message.length(); ++i)
    {
        if (message[i] == ' ')
            continue;
        juce::Path outline;
        EXPECT_TRUE (typeface->getOutlineForGlyph (glyphs[i], outline) && !outline.isEmpty())
            << "no outline for '" << juce::String::charToString (message[i]) << "'";
    }
}

TEST (PageAreaTest, TheMessageDrawsWithoutOpeningAnyFontOfTheSystem)
{
    // The system's fonts, as JUCE will find them: one folder of ours, watched.
    const auto folder = juce::File::createTempFile ("fonts");
    ASSERT_TRUE (folder.createDirectory());
    const auto dejaVu = juce::File ("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    if (!dejaVu.existsAsFile())
        GTEST_SKIP() << "needs Debian's fonts-dejavu-core";
    ASSERT_TRUE (dejaVu.copyFileTo (folder.getChildFile ("DejaVuSans.ttf")));
    ::setenv ("JUCE_FONT_PATH", folder.getFullPathName().toRawUTF8(), 1);
    OpenWatch watch (folder);
    ASSERT_TRUE (watch.isValid());

    {
        PageArea area;
        area.setSize (336, 431);
        area.showMessage (WebKitBackend::kGaveUpMessage);
        EXPECT_GT (messagePixels (area.createComponentSnapshot (area.getLocalBounds())), 300)
            << "the message was not drawn";
    }
    EXPECT_EQ (watch.opens(), 0) << "drawing the message opened a font of the system";

    // What a font looked up by name does, for comparison: the watch sees it (unless this process
    // had listed its fonts before the folder was set, which a test run alone never has).
    const auto names = juce::Font::findAllTypefaceNames();
    const auto opensWhenListed = watch.opens();
    ::unsetenv ("JUCE_FONT_PATH");
    folder.deleteRecursively();
    if (!names.contains ("DejaVu Sans"))
        GTEST_SKIP() << "this process listed the system's fonts before the test: run it alone";
    EXPECT_GT (opensWhenListed, 0);
}
