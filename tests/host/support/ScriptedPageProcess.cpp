// A stand-in for the web-view process, for tests that need a page to say what the real page never
// says (the MIDI-learn events). Started by the plug-in in its place (a copy of the bundle holds it
// under the real one's name), it speaks the channel's wire format: it shows an empty window of its
// own as the page's, answers pings, and sends as page messages the lines a test appends to the
// file named by NIMBRA_TEST_PAGE_LINES, each once and in order. It ends when the plug-in says quit
// or closes the channel.
//
//   nimbra-webview-host --socket <fd>

#include "webview/linux/ChannelFrames.h"

#include <X11/Xlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace channel = nimbravesk::webview::channel;

namespace
{
bool sendAll (int fd, const channel::Frame& frame)
{
    std::string bytes;
    if (!channel::appendFrame (bytes, frame, channel::kMaxFrameFromHostProcess))
        return false;
    size_t sent = 0;
    while (sent < bytes.size())
    {
        const auto n = ::send (fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += (size_t) n;
    }
    return true;
}

// The complete lines of `path` after the first `done` bytes; `done` moves past them.
std::vector<std::string> newLines (const char* path, std::streamoff& done)
{
    std::vector<std::string> lines;
    std::ifstream file (path, std::ios::binary);
    if (!file)
        return lines;
    file.seekg (done);
    std::string line;
    while (std::getline (file, line))
    {
        if (file.eof())
            break; // no newline yet: read it when it is whole
        done += (std::streamoff) line.size() + 1;
        if (!line.empty())
            lines.push_back (line);
    }
    return lines;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3 || std::strcmp (argv[1], "--socket") != 0)
        return 2;
    const int fd = std::atoi (argv[2]);
    const char* linesPath = std::getenv ("NIMBRA_TEST_PAGE_LINES");

    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return 3;
    const Window window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 336, 431, 0, 0, 0);
    XFlush (display);

    channel::FrameReader reader (channel::kMaxFrameToHostProcess);
    std::streamoff linesDone = 0;
    bool announced = false;
    for (;;)
    {
        pollfd readable{ fd, POLLIN, 0 };
        const int ready = ::poll (&readable, 1, 20);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready > 0)
        {
            char chunk[64 * 1024];
            const auto got = ::recv (fd, chunk, sizeof (chunk), 0);
            if (got <= 0 && !(got < 0 && errno == EINTR))
                break;
            if (got > 0 && !reader.feed (chunk, (size_t) got))
                break;
        }

        channel::Frame frame;
        bool quit = false;
        while (reader.next (frame))
        {
            if (frame.type == channel::FrameType::quit)
                quit = true;
            else if (frame.type == channel::FrameType::ping)
                sendAll (fd, { channel::FrameType::pong, { frame.field (0) } });
            else if (frame.type == channel::FrameType::setup && !announced)
                announced = sendAll (fd, { channel::FrameType::ready, { std::to_string (window) } });
        }
        if (quit || reader.hasFailed())
            break;

        if (announced && linesPath != nullptr)
            for (const auto& line : newLines (linesPath, linesDone))
                sendAll (fd, { channel::FrameType::pageMessage, { line } });
    }

    XDestroyWindow (display, window);
    XCloseDisplay (display);
    return 0;
}
