#include <gtest/gtest.h>

#include "webview/JsonPrecheck.h"
#include "webview/RecordingBackend.h"
#include "webview/WebBrowserComponent.h"

#include <pthread.h>

using nimbravesk::webview::jsonHasNumberTooLongToParse;
using nimbravesk::webview::jsonNestsDeeperThan;
using nimbravesk::webview::Options;
using nimbravesk::webview::RecordingBackend;
using nimbravesk::webview::WebBrowserComponent;

namespace
{
// A page message whose payload holds `depth` arrays one inside the other, the message's own
// object around them.
juce::String nestedMessage (int depth)
{
    juce::MemoryOutputStream text;
    text << R"({"eventId":"deep","payload":)";
    for (int i = 0; i < depth; ++i)
        text << '[';
    text << '1';
    for (int i = 0; i < depth; ++i)
        text << ']';
    text << '}';
    return text.toString();
}

// Runs `job` on a thread of its own with a stack of `stackBytes` (a host's threads may have
// small ones), and waits for it.
void runOnSmallStack (std::size_t stackBytes, std::function<void()> job)
{
    pthread_attr_t attributes;
    ASSERT_EQ (::pthread_attr_init (&attributes), 0);
    ASSERT_EQ (::pthread_attr_setstacksize (&attributes, stackBytes), 0);
    pthread_t thread;
    ASSERT_EQ (::pthread_create (
                   &thread, &attributes,
                   [] (void* argument) -> void*
                   {
                       (*static_cast<std::function<void()>*> (argument))();
                       return nullptr;
                   },
                   &job),
               0);
    ::pthread_attr_destroy (&attributes);
    ::pthread_join (thread, nullptr);
}
} // namespace

TEST (PageMessagePrecheck, DeepMessagesAreRefusedUnparsedOnASmallStack)
{
    RecordingBackend::Scope engines;
    int heard = 0;
    WebBrowserComponent browser (Options{}.withEventListener ("deep", [&] (const juce::var&) { ++heard; }));
    auto* page = engines.latest();
    ASSERT_NE (page, nullptr);

    const struct
    {
        int depth;
        bool arrives;
    } cases[] = {
        { 10, true }, { 63, true }, { 64, false }, { 1000, false }, { 100000, false }, { 1000000, false },
    };
    for (const auto& c : cases)
    {
        const auto message = nestedMessage (c.depth);
        heard = 0;
        // The browser is only touched from this thread while the main thread waits for it.
        runOnSmallStack (512 * 1024, [&] { page->sendRawMessage (message); });
        EXPECT_EQ (heard, c.arrives ? 1 : 0) << "payload nested " << c.depth << " deep";
    }
}

TEST (PageMessagePrecheck, OnlyBracketsOutsideStringsCount)
{
    const struct
    {
        const char* json;
        int limit;
        bool tooDeep;
    } cases[] = {
        { "[[[]]]", 3, false },
        { "[[[[]]]]", 3, true },
        { R"({"a":{"b":[1,{"c":[]}]}})", 5, false },
        { R"({"a":{"b":[1,{"c":[]}]}})", 4, true },
        { R"(["[[[[[[", "{{{{{{"])", 1, false },      // brackets in strings
        { R"(["\"[[[[", "\\", [[]]])", 3, false },    // escaped quote and backslash
        { R"(["\\"], [[[[]]]])", 3, true },           // the string ends after \\ .
        { "[][][][][][][][][][][][][][]", 1, false }, // depth, not count
        { "]]]]]][[", 2, false },                     // stray closers do not go below 0
        { "", 0, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (jsonNestsDeeperThan (juce::String::fromUTF8 (c.json), c.limit), c.tooDeep) << c.json;

    // Multi-byte text does not disturb the count.
    EXPECT_FALSE (jsonNestsDeeperThan (juce::String::fromUTF8 (u8"[\"\u00e9[\u2028[\U0001F39B\", [1]]"), 2));
    EXPECT_TRUE (jsonNestsDeeperThan (juce::String::fromUTF8 (u8"[\"\u00e9\", [[\U0001F39B]]]"), 2));
}

// The page's numbers as the parser would read them: a longer integer part or exponent would
// overflow its signed accumulators (the sanitizer run stops on that), so such a message is
// dropped; every number a page's JSON.stringify writes for a finite double still arrives.
TEST (PageMessagePrecheck, NumbersTooLongForTheParserAreRefusedUnparsed)
{
    RecordingBackend::Scope engines;
    int heard = 0;
    WebBrowserComponent browser (Options{}.withEventListener ("n", [&] (const juce::var&) { ++heard; }));
    auto* page = engines.latest();
    ASSERT_NE (page, nullptr);

    const struct
    {
        const char* payload;
        bool arrives;
    } cases[] = {
        { "999999999999999999", true }, // 18 digits
        { "-999999999999999999", true },
        { "1000000000000000000", false }, // 19
        { "123456789012345678901234567890", false },
        { "[1, 12345678901234567890.5]", false },
        { "1e+21", true },                  // how JSON.stringify writes 1e21
        { "100000000000000000000", false }, // and 1e20 (21 digits)
        { "0.30000000000000004", true },
        { "0.1234567890123456789012345", true }, // the fraction is read as a double
        { "1.7976931348623157e+308", true },
        { "5e-324", true },
        { "1e999999999", true },   // 9 exponent digits: infinity
        { "1e1000000000", false }, // 10
        { "1E-0000000000", false },
        { R"({"text":"12345678901234567890123"})", true }, // digits in a string
        { R"(["e12345678901234567890", 3])", true },
    };
    for (const auto& c : cases)
    {
        heard = 0;
        page->sendRawMessage (juce::String (R"({"eventId":"n","payload":)") + c.payload + "}");
        EXPECT_EQ (heard, c.arrives ? 1 : 0) << c.payload;
        EXPECT_EQ (jsonHasNumberTooLongToParse (c.payload), !c.arrives) << c.payload;
    }
}
