/*
 * Checks a binary frame format from both ends: appendFrame() writes frames into a string, and a
 * FrameReader takes bytes through feed() and hands out whole frames through next(). Expected and
 * broken bytes are built with uint32le() instead of the writer, so a mistake shared by writer and
 * reader still shows. Other tests cover the limits and how much the reader keeps buffered.
 */
#include <gtest/gtest.h>

#include "webview/linux/ChannelFrames.h"

#include <string>
#include <vector>

using namespace nimbravesk::webview::channel;

namespace
{
std::string encode (const Frame& frame, std::size_t limit = 1u << 20)
{
    std::string out;
    EXPECT_TRUE (appendFrame (out, frame, limit));
    return out;
}

// Bytes written out by hand: the format is a contract between two programs.
std::string uint32le (std::uint32_t v)
{
    // The braces make a string of exactly four chars, so zero bytes stay in it: 11 gives 0b 00 00
    // 00.
    return { (char) (v & 0xff), (char) ((v >> 8) & 0xff), (char) ((v >> 16) & 0xff), (char) ((v >> 24) & 0xff) };
}

std::vector<Frame> readAll (FrameReader& reader)
{
    std::vector<Frame> frames;
    Frame frame;
    while (reader.next (frame))
        frames.push_back (frame);
    return frames;
}
} // namespace

TEST (ChannelFrames, EncodingIsLengthTypeThenLengthPrefixedFields)
{
    const auto bytes = encode ({ FrameType::navigate, { "ab", "" } });
    // The leading length counts the payload but not itself: 1 for the type, 4 + 2 for "ab" and 4
    // for the empty field make 11, in 15 bytes overall.
    const auto expected = uint32le (1 + 4 + 2 + 4) + "N" + uint32le (2) + "ab" + uint32le (0);
    EXPECT_EQ (bytes, expected);
}

TEST (ChannelFrames, FramesSurviveAnySplitOfTheStream)
{
    // The length is given because a plain C string would end at the first byte; 24 is the 23 bytes
    // written out plus the literal's closing NUL.
    const std::string binary ("\0\xff\x01 zero and high bytes", 24);
    const std::vector<Frame> frames{ { FrameType::setup, { "juce://juce.backend/", "script();", "", "12345" } },
                                     { FrameType::quit, {} },
                                     { FrameType::resourceReply, { "7", "200", "image/png", binary } },
                                     { FrameType::pageMessage, { std::string (70000, 'x') } } };
    std::string stream;
    for (const auto& f : frames)
        stream += encode (f);

    // Single bytes cut through every length, 4096 spreads the 70000-byte field over many feeds,
    // and the last size brings all the frames in one.
    for (const std::size_t chunk : { (std::size_t) 1, (std::size_t) 3, (std::size_t) 4096, stream.size() })
    {
        SCOPED_TRACE ("chunk " + std::to_string (chunk));
        FrameReader reader (1u << 20);
        std::vector<Frame> got;
        for (std::size_t at = 0; at < stream.size(); at += chunk)
        {
            ASSERT_TRUE (reader.feed (stream.data() + at, std::min (chunk, stream.size() - at)));
            for (auto& f : readAll (reader))
                got.push_back (f);
        }

        ASSERT_EQ (got.size(), frames.size());
        for (std::size_t i = 0; i < frames.size(); ++i)
        {
            EXPECT_EQ (got[i].type, frames[i].type);
            EXPECT_EQ (got[i].fields, frames[i].fields);
        }
        EXPECT_EQ (reader.bufferedBytes(), 0u);
    }
}

TEST (ChannelFrames, MissingFieldsReadAsEmpty)
{
    const Frame frame{ FrameType::status, { "loaded" } };
    EXPECT_EQ (frame.field (0), "loaded");
    EXPECT_EQ (frame.field (1), "");
    EXPECT_EQ (frame.field (7), "");
}

TEST (ChannelFrames, WriterRefusesWhatTheLimitForbids)
{
    std::string out = "kept";
    EXPECT_FALSE (appendFrame (out, { FrameType::pageMessage, { std::string (100, 'x') } }, 100));
    EXPECT_FALSE (appendFrame (out, { FrameType::status, std::vector<std::string> (kMaxFields + 1, "f") }, 1000));
    // A refusal must leave no partial frame behind, or whatever is appended next would be read out
    // of step.
    EXPECT_EQ (out, "kept");

    // Exactly at the limit is fine: type byte + one field of 4 + 95 bytes = 100.
    EXPECT_TRUE (appendFrame (out, { FrameType::pageMessage, { std::string (95, 'x') } }, 100));
}

TEST (ChannelFrames, ReaderRefusesBrokenStreamsForGood)
{
    struct Case
    {
        const char* what;
        std::string bytes;
    };
    // All but the first hold every byte they declare, so the reader cannot just be waiting for
    // more. One field claims 50 bytes where 2 remain; a payload of 3 leaves 2 bytes for a 4-byte
    // field length.
    const Case cases[] = {
        { "declared size beyond the limit", uint32le (2000) + "M" },
        { "empty payload", uint32le (0) },
        { "unknown frame type", uint32le (1) + "?" },
        { "field longer than its frame", uint32le (1 + 4 + 2) + "M" + uint32le (50) + "ab" },
        { "field length cut short", uint32le (1 + 2) + "M" + "ab" },
        { "too many fields", uint32le (1 + 4 * 9) + "L" + uint32le (0) + uint32le (0) + uint32le (0) + uint32le (0)
                                 + uint32le (0) + uint32le (0) + uint32le (0) + uint32le (0) + uint32le (0) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        FrameReader reader (1000);
        reader.feed (c.bytes.data(), c.bytes.size());
        Frame frame;
        EXPECT_FALSE (reader.next (frame));
        // A false from next() can also mean an unfinished frame; hasFailed() tells the two apart.
        EXPECT_TRUE (reader.hasFailed());

        // Nothing that follows is accepted, not even a good frame.
        const auto good = encode ({ FrameType::quit, {} });
        EXPECT_FALSE (reader.feed (good.data(), good.size()));
        EXPECT_FALSE (reader.next (frame));
    }
}

TEST (ChannelFrames, OversizedFrameIsRefusedFromItsHeaderAlone)
{
    // A hostile sender never gets to make us hold its body.
    FrameReader reader (1000);
    const auto header = uint32le (0x7fffffff);
    EXPECT_FALSE (reader.feed (header.data(), header.size()));
    EXPECT_TRUE (reader.hasFailed());
    EXPECT_EQ (reader.bufferedBytes(), 0u);
}

TEST (ChannelFrames, ReaderHoldsOnlyTheUnreadTail)
{
    FrameReader reader (1u << 20);
    // Each frame takes 4 + 1 + 4 + 100000 = 100009 bytes, so fifty exceed 1048576 in total: the
    // limit applies to a frame, not to the stream.
    const auto one = encode ({ FrameType::pageMessage, { std::string (100000, 'a') } });
    for (int i = 0; i < 50; ++i)
    {
        reader.feed (one.data(), one.size());
        EXPECT_EQ (readAll (reader).size(), 1u);
        EXPECT_EQ (reader.bufferedBytes(), 0u);
    }
}
