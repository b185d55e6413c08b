/*
 * Checks how text is turned into JavaScript source. javascriptStringLiteral() is tested for output
 * that is printable ASCII, reads back as the same text and cannot end early, then for its exact
 * escapes; emitScript() is compared whole with the script it should build.
 */
#include <gtest/gtest.h>

#include "webview/linux/PageScripts.h"

using namespace nimbravesk::webview::linuxengine;

namespace
{
bool isPlainAscii (const juce::String& s)
{
    for (auto p = s.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c < 0x20 || c > 0x7e)
            return false;
    }
    return true;
}
} // namespace

TEST (PageScripts, StringLiteralsCarryAnyTextIntactAndStayInsideTheirQuotes)
{
    const juce::String texts[] = {
        "",
        "plain",
        "quote \" backslash \\ slash /",
        "\"); alert(1); (\"",
        "line\nbreak\r\ttab",
        juce::String::fromUTF8 ("separators \xe2\x80\xa8 and \xe2\x80\xa9"),
        juce::String::fromUTF8 ("accents \xc3\xa9\xc3\xbc"),
        juce::String::charToString (1) + juce::String::charToString (0x1f) + juce::String::charToString (0x7f),
        "</script><script>",
    };

    for (const auto& text : texts)
    {
        SCOPED_TRACE (text.toStdString());
        const auto literal = javascriptStringLiteral (text);
        EXPECT_TRUE (isPlainAscii (literal)) << literal;
        ASSERT_TRUE (literal.startsWithChar ('"') && literal.endsWithChar ('"'));

        // The literal is also a JSON string: an independent parser gets the text back. (JUCE's
        // parser does not join surrogate pairs, so characters beyond U+FFFF are checked below.)
        juce::var parsed;
        // The brackets are there because JUCE's parser wants an array or object at the top level.
        ASSERT_TRUE (juce::JSON::parse ("[" + literal + "]", parsed).wasOk()) << literal;
        EXPECT_EQ (parsed[0].toString(), text);

        // No unescaped quote can end it early.
        const auto inside = literal.substring (1, literal.length() - 1);
        for (int i = 0; i < inside.length(); ++i)
        {
            if (inside[i] == '"')
            {
                EXPECT_EQ (inside[i - 1], '\\') << literal;
            }
        }
    }
}

TEST (PageScripts, LiteralsWriteTheUtf16UnitsOfWhatTheyEscape)
{
    struct Case
    {
        juce::String text;
        const char* literal;
    };
    const Case cases[] = {
        { juce::String::fromUTF8 ("\xf0\x9f\x8e\x9b"), "\"\\ud83c\\udf9b\"" }, // U+1F39B as a surrogate pair
        { juce::String::fromUTF8 ("\xe2\x80\xa8"), "\"\\u2028\"" },
        { "\n\"\\", "\"\\u000a\\\"\\\\\"" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (javascriptStringLiteral (c.text), c.literal);
}

TEST (PageScripts, EmitScriptCallsTheLibrarysEmitByBackendWithTwoTexts)
{
    // The JSON travels as a string, not as an object, so its own quotes are escaped once more.
    // Without window.__JUCE__ or its backend the script does nothing instead of throwing.
    EXPECT_EQ (emitScript ("meters", "{\"bass\": 0.5}"),
               "(function (bridge) { if (bridge && bridge.backend) bridge.backend.emitByBackend (\"meters\", "
               "\"{\\\"bass\\\": 0.5}\"); }) (window.__JUCE__);");
}
