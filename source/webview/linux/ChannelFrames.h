#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// The wire format between the plug-in and its web-view process. Plain C++ (no JUCE, no GTK), so
// both sides compile the same code.
//
// A frame is: payload length (uint32, little endian), then the payload: one type byte and up to
// kMaxFields fields, each a uint32 little-endian length followed by that many bytes. Every
// length is checked against the reader's limit before anything is allocated, so a corrupt or
// hostile stream costs at most one frame's worth of memory and is then refused for good.
namespace nimbravesk::webview::channel
{
enum class FrameType : std::uint8_t
{
    // plug-in -> web-view process
    setup = 'S',         // resource root, user script, allowed origin, embedder window id
    navigate = 'N',      // address
    evaluate = 'J',      // script text
    resourceReply = 'R', // request id, HTTP status, MIME type, body
    visibility = 'V',    // "1" shown, "0" hidden
    ping = 'P',          // sequence number: answered with a pong once the page has run a script
    quit = 'Q',

    // web-view process -> plug-in
    ready = 'W',           // window id of the page's plug window
    pageMessage = 'M',     // the text the page posted
    resourceRequest = 'G', // request id, address
    status = 'L',          // kind ("load-started", "load-committed", "loaded", "load-failed", "script-error",
                           // "page-crashed", "page-visibility"), detail
    pong = 'O'             // the sequence number of the ping answered
};

struct Frame
{
    FrameType type = FrameType::quit;
    std::vector<std::string> fields;

    // The field at `index`, or an empty text when the frame has fewer fields.
    const std::string& field (std::size_t index) const;
};

constexpr std::size_t kMaxFields = 8;
constexpr std::size_t kHeaderBytes = 4;

// Limits per direction. A page message larger than kMaxPageMessageBytes is never sent; the
// plug-in refuses (and treats the process as broken) a frame beyond kMaxFrameFromHostProcess.
constexpr std::size_t kMaxPageMessageBytes = 1u << 20;
constexpr std::size_t kMaxFrameFromHostProcess = kMaxPageMessageBytes + 4096;
constexpr std::size_t kMaxResourceBytes = 48u << 20;
constexpr std::size_t kMaxFrameToHostProcess = kMaxResourceBytes + 64 * 1024;

// Appends the encoded frame to `out`. Returns false (appending nothing) when the frame would
// exceed `maxPayloadBytes` or has too many fields.
bool appendFrame (std::string& out, const Frame& frame, std::size_t maxPayloadBytes);
// The same from the fields' bytes where they are (a resource's body is not copied into a Frame first).
bool appendFrame (std::string& out, FrameType type, std::initializer_list<std::string_view> fields,
                  std::size_t maxPayloadBytes);

// Splits a byte stream into frames. Feed it what arrives; take frames with next().
class FrameReader
{
public:
    explicit FrameReader (std::size_t maxPayloadBytes);

    // Adds bytes. Returns false once the stream has broken a rule (the reader then stays failed
    // and keeps nothing more).
    bool feed (const char* data, std::size_t size);

    // Takes the next complete frame, if there is one. A malformed frame fails the reader.
    bool next (Frame& frame);

    // True when next() has a frame to take, or a malformed one to fail on.
    bool hasFrame() const;

    bool hasFailed() const { return failed; }
    // Bytes held but not yet taken as frames.
    std::size_t bufferedBytes() const { return buffer.size() - readPosition; }

private:
    const std::size_t maxPayload;
    std::string buffer;
    std::size_t readPosition = 0;
    bool failed = false;
};

// Bytes waiting to go out on a non-blocking descriptor.
class OutgoingBytes
{
public:
    std::string& pending() { return bytes; }
    std::size_t size() const { return bytes.size() - sentPosition; }
    bool empty() const { return size() == 0; }

    enum class FlushResult
    {
        done,       // everything went out
        wouldBlock, // some bytes remain; try again later
        broken      // the peer is gone or the descriptor failed
    };

    // Sends as much as the socket takes without blocking. Never raises SIGPIPE.
    FlushResult flushTo (int socketFd);

private:
    std::string bytes;
    std::size_t sentPosition = 0;
};
} // namespace nimbravesk::webview::channel
