#include <gtest/gtest.h>

#include "webview/PageJson.h"
#include "webview/RecordingBackend.h"
#include "webview/WebBrowserComponent.h"

#include <cmath>
#include <functional>
#include <pthread.h>
#include <string>

using nimbravesk::webview::Options;
using nimbravesk::webview::PageJsonLimits;
using nimbravesk::webview::parsePageJson;
using nimbravesk::webview::RecordingBackend;
using nimbravesk::webview::WebBrowserComponent;

namespace
{
std::string repeated (const std::string& text, int times)
{
    std::string out;
    out.reserve (text.size() * (std::size_t) times);
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

// `depth` arrays one inside the other around `inner`.
std::string nested (int depth, const std::string& inner = "1")
{
    return repeated ("[", depth) + inner + repeated ("]", depth);
}

std::string message (const std::string& payload) { return R"({"eventId":"m","payload":)" + payload + "}"; }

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

juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }
} // namespace

// Texts exactly as a page's JSON.stringify writes them (taken from its output), each with what
// the parsed value must hold.
TEST (PageJson, EverythingJsonStringifyWritesIsRead)
{
    const struct
    {
        std::string json;
        std::function<void (const juce::var&)> check;
    } cases[] = {
        { R"({"eventId":"e","payload":{}})", [] (const juce::var& v) { EXPECT_EQ (v["eventId"].toString(), "e"); } },
        { R"("\"\\/\b\f\n\r\t")", [] (const juce::var& v) { EXPECT_EQ (v.toString(), "\"\\/\b\f\n\r\t"); } },
        // Control characters are escaped; U+007F and the line separator U+2028 are not.
        { "\"\\u0001\\u001f\x7f\xe2\x80\xa8\"",
          [] (const juce::var& v) { EXPECT_EQ (v.toString(), utf8 ("\x01\x1f\x7f\xe2\x80\xa8")); } },
        { "\"\xc3\xa9\xf0\x9f\x8e\x9b\"", [] (const juce::var& v) { EXPECT_EQ (v.toString(), utf8 ("\xc3\xa9\xf0\x9f\x8e\x9b")); } },
        // The same characters escaped, as other writers do, a pair for the one beyond U+FFFF.
        { R"("\u00E9\ud83c\udf9b")", [] (const juce::var& v) { EXPECT_EQ (v.toString(), utf8 ("\xc3\xa9\xf0\x9f\x8e\x9b")); } },
        // A string cut inside a pair, and NUL: characters a juce::String cannot hold.
        { R"(["\ud800","\udc00x","a\ud800\ud800b","\ud83c\u0041","\u0000"])",
          [] (const juce::var& v)
          {
              EXPECT_EQ (v[0].toString(), utf8 ("\xef\xbf\xbd"));
              EXPECT_EQ (v[1].toString(), utf8 ("\xef\xbf\xbd" "x"));
              EXPECT_EQ (v[2].toString(), utf8 ("a\xef\xbf\xbd\xef\xbf\xbd" "b"));
              EXPECT_EQ (v[3].toString(), utf8 ("\xef\xbf\xbd" "A"));
              EXPECT_EQ (v[4].toString(), utf8 ("\xef\xbf\xbd"));
          } },
        { "[0,1,-1,2147483647,-2147483648,2147483648,9223372036854775807,-9223372036854775808]",
          [] (const juce::var& v)
          {
              EXPECT_TRUE (v[0].isInt() && (int) v[0] == 0);
              EXPECT_TRUE (v[3].isInt() && (int) v[3] == 2147483647);
              EXPECT_TRUE (v[4].isInt() && (int) v[4] == -2147483647 - 1);
              EXPECT_TRUE (v[5].isInt64() && (juce::int64) v[5] == 2147483648LL);
              EXPECT_EQ ((juce::int64) v[6], std::numeric_limits<juce::int64>::max());
              EXPECT_EQ ((juce::int64) v[7], std::numeric_limits<juce::int64>::min());
          } },
        // Integers beyond int64 (JSON.stringify writes up to 21 digits), the extremes of a double,
        // and what -0 becomes.
        { "[9223372036854775808,100000000000000000000,123456789012345680000,1e+21,1.7976931348623157e+308,"
          "5e-324,-5e-324,0.30000000000000004,-1e-7,2.2250738585072014e-308,1E+2,0]",
          [] (const juce::var& v)
          {
              EXPECT_TRUE (v[0].isDouble());
              EXPECT_EQ ((double) v[0], 9223372036854775808.0);
              EXPECT_EQ ((double) v[1], 1e20);
              EXPECT_EQ ((double) v[2], 123456789012345680000.0);
              EXPECT_EQ ((double) v[3], 1e21);
              EXPECT_EQ ((double) v[4], std::numeric_limits<double>::max());
              EXPECT_EQ ((double) v[5], std::numeric_limits<double>::denorm_min());
              EXPECT_EQ ((double) v[6], -std::numeric_limits<double>::denorm_min());
              EXPECT_EQ ((double) v[7], 0.1 + 0.2);
              EXPECT_EQ ((double) v[8], -1e-7);
              EXPECT_EQ ((double) v[9], std::numeric_limits<double>::min());
              EXPECT_EQ ((double) v[10], 100.0);
          } },
        { "-0", [] (const juce::var& v) { EXPECT_EQ ((double) v, 0.0); } },
        { R"([[],{},[[]],{"a":{}},true,false,null])",
          [] (const juce::var& v)
          {
              ASSERT_EQ (v.size(), 7);
              EXPECT_TRUE (v[0].isArray() && v[0].size() == 0);
              EXPECT_TRUE (v[1].getDynamicObject() != nullptr && v[1].getDynamicObject()->getProperties().isEmpty());
              EXPECT_EQ (v[2][0].size(), 0);
              EXPECT_NE (v[3]["a"].getDynamicObject(), nullptr);
              EXPECT_TRUE (v[4].isBool() && (bool) v[4]);
              EXPECT_TRUE (v[5].isBool() && !(bool) v[5]);
              EXPECT_TRUE (v[6].isVoid());
          } },
        // Pretty-printed: JSON.stringify (value, null, 2).
        { "{\n  \"a\": [\n    1,\n    {\n      \"b\": 2\n    }\n  ]\r\n\t}",
          [] (const juce::var& v) { EXPECT_EQ ((int) v["a"][1]["b"], 2); } },
        // Member names of every sort; the empty one is left out, of a repeated one the last wins.
        { "{\"\":1,\"\xc3\xa9\":2,\"a b\\\"\":3,\"__proto__\":4,\"k\":5,\"k\":6}",
          [] (const juce::var& v)
          {
              const auto& members = v.getDynamicObject()->getProperties();
              EXPECT_EQ (members.size(), 4);
              EXPECT_EQ ((int) v[juce::Identifier (utf8 ("\xc3\xa9"))], 2);
              EXPECT_EQ ((int) v["a b\""], 3);
              EXPECT_EQ ((int) v["__proto__"], 4);
              EXPECT_EQ ((int) v["k"], 6);
          } },
        { nested (64), [] (const juce::var& v) { EXPECT_TRUE (v.isArray()); } },
        { nested (62, "{\"a\":[]}"), [] (const juce::var& v) { EXPECT_TRUE (v.isArray()); } },
        { "\"" + std::string ((1u << 20) - 2, 'x') + "\"",
          [] (const juce::var& v) { EXPECT_EQ (v.toString().length(), (1 << 20) - 2); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.json.substr (0, 120));
        const auto value = parsePageJson (c.json);
        ASSERT_TRUE (value.has_value());
        c.check (*value);
    }
}

// What other parsers accept (JUCE's own: single quotes, which once hid nesting from a bracket
// count) and what a broken or hostile page sends: nothing of it is read.
TEST (PageJson, AnythingButStrictWellFormedJsonIsRefused)
{
    const std::string cases[] = {
        "",
        " \n\t",
        "\xef\xbb\xbf{}", // a byte-order mark
        "{'eventId':'m'}",
        "['\"'," + nested (1000) + "]",
        R"({eventId:"m"})",
        "[1,]",
        R"({"a":1,})",
        "[1 2]",
        R"({"a" 1})",
        R"({"a":1 "b":2})",
        "[1]/* comment */",
        "// comment\n[1]",
        "{} {}",
        "[1]x",
        "[1]]",
        "[[1]",
        "[NaN]",
        "[Infinity]",
        "[-Infinity]",
        "[undefined]",
        "[+1]",
        "[01]",
        "[-01]",
        "[1.]",
        "[.5]",
        "[1e]",
        "[1e+]",
        "[-]",
        "[0x10]",
        "[1" + std::string (40, '0') + "]", // 41 characters
        "[1e309]",
        "[-1e309]",
        "[1e-400]",
        "[1e1000000000]",
        "[tru]",
        "[True]",
        "[nul]",
        R"(["\a"])", // how JUCE's own writer escapes BEL
        R"(["\x41"])",
        R"(["\u12"])",
        R"(["\u12G4"])",
        R"(["\U0041"])",
        R"(["\'"])",
        "[\"tab\there\"]",
        "[\"line\nbreak\"]",
        "[\"unterminated]",
        "[\"a\\\"]",
        // Bytes that are not UTF-8, where JUCE's reader made a quote of 0xA2 and digits of 0xB0-0xB9.
        "[\"\xa2," + nested (1000) + "]",
        "[\xb1\xb2]",
        "{\"eventId\":\"m\",\"payload\":\"\xa2}",
        "[\"\xc0\xaf\"]",         // overlong '/'
        "[\"\xe0\x80\xaf\"]",     // overlong, three bytes
        "[\"\xed\xa0\x80\"]",     // an encoded surrogate
        "[\"\xf4\x90\x80\x80\"]", // beyond U+10FFFF
        "[\"\xf8\x88\x80\x80\x80\"]",
        "[\"\xe2\x82\"]", // cut off
        "[\"\x80\"]",
        "[\"\xff\xfe\"]",
        "{\"\xc3\":1}",
        "[\"ok\"]\xc3\xa9",
        std::string ("[\"a\0b\"]", 7), // a raw NUL
        std::string ("[1]\0", 4),
        nested (65),
        nested (100000),
        "[" + repeated ("0,", 1 << 14) + "0]",                                   // 16,386 values
        "[" + repeated ("{\"a\":0},", 1 << 10) + "{\"a\":0}]",                     // 1,025 members
        "\"" + std::string (1u << 20, 'x') + "\"",                                // 1 MiB and 2 bytes
    };

    for (const auto& text : cases)
    {
        SCOPED_TRACE (juce::String::toHexString (text.data(), (int) juce::jmin<std::size_t> (text.size(), 48), 0).toStdString());
        EXPECT_FALSE (parsePageJson (text).has_value());
    }
}

TEST (PageJson, EveryCutOfAMessageIsRefused)
{
    const std::string whole =
        "{\"eventId\":\"qvBugReport\",\"payload\":{\"page\":{\"dpr\":1.25,\"errors\":[\"\xc3\xa9\\ud83c\\udf9b\"],"
        "\"uptimeMs\":123456789012,\"ok\":true,\"none\":null,\"neg\":-1e-7}}}";
    ASSERT_TRUE (parsePageJson (whole).has_value());
    for (std::size_t length = 0; length < whole.size(); ++length)
        EXPECT_FALSE (parsePageJson (whole.substr (0, length)).has_value()) << whole.substr (0, length);
}

TEST (PageJson, TheLimitsAreTheCallersToSet)
{
    PageJsonLimits limits;
    limits.maxDepth = 3;
    limits.maxValues = 5;
    limits.maxMembers = 2;
    limits.maxNumberChars = 3;
    limits.maxBytes = 24;

    const struct
    {
        std::string json;
        bool read;
    } cases[] = {
        { "[[[1]]]", true },   { "[[[[1]]]]", false }, { "[[[[]]]]", false }, { "[1,2,3,4]", true },
        { "[1,2,3,4,5]", false }, { R"({"a":1,"b":2})", true }, { R"({"a":1,"b":2,"c":3})", false },
        { "[123]", true },     { "[1234]", false },    { "[-1.5]", false },  { "\"" + std::string (22, 'x') + "\"", true },
        { "\"" + std::string (23, 'x') + "\"", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (parsePageJson (c.json, limits).has_value(), c.read) << c.json;
}

TEST (PageJson, AnyNestingIsRefusedWithoutRecursionOnASmallStack)
{
    // 200,000 levels behind a single-quoted string, as once sent to end the host, and a plain
    // million: read on a 256 KiB stack, which a parser recursing per level would overrun.
    for (const auto& text : { "['\"'," + nested (200000) + "]", nested (1000000), "[\"\xa2\"," + nested (200000) + "]" })
    {
        bool read = true;
        runOnSmallStack (256 * 1024, [&] { read = parsePageJson (text).has_value(); });
        EXPECT_FALSE (read);
    }
}

// Through the browser: only a well-formed message with a text event id reaches its listener.
TEST (PageJson, OnlyWellFormedMessagesReachTheirListeners)
{
    RecordingBackend::Scope engines;
    juce::Array<juce::var> heard;
    WebBrowserComponent browser (Options{}.withEventListener ("m", [&] (const juce::var& payload) { heard.add (payload); }));
    auto* page = engines.latest();
    ASSERT_NE (page, nullptr);

    const struct
    {
        std::string bytes;
        bool arrives;
    } cases[] = {
        { message ("1"), true },
        { message (nested (63)), true },
        { message (nested (64)), false },
        { message ("['\"'," + nested (100000) + "]"), false },
        { message ("[\"\xa2," + nested (100000) + "]"), false },
        { message ("[\xb1" "9999999999999999999]"), false },
        { message ("100000000000000000000"), true },
        { message ("123456789012345678901234567890"), true },
        { message ("1" + std::string (40, '0')), false },
        { R"({"payload":1})", false },
        { R"({"eventId":7,"payload":1})", false },
        { R"({"eventId":"","payload":1})", false },
        { R"({"eventId":"other","payload":1})", false },
        { R"(["m",1])", false },
        { R"({'eventId':'m','payload':1})", false },
        { R"({"eventId":"m"})", true },
    };
    for (const auto& c : cases)
    {
        heard.clear();
        page->sendRawBytes (c.bytes);
        EXPECT_EQ (heard.size(), c.arrives ? 1 : 0) << c.bytes.substr (0, 80);
    }

    heard.clear();
    page->sendRawBytes (message ("{\"w\":336,\"h\":431}"));
    ASSERT_EQ (heard.size(), 1);
    EXPECT_EQ ((int) heard[0]["w"], 336);
}
