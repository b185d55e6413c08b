/*
 * Runs isSafeStateText over saved-state text and checks its verdict only, without loading
 * anything. One test takes the XML a real processor saves, with awkward characters put into its
 * state, since a check that refused the plugin's own output would lose users' settings. The others
 * feed handwritten strings through the safe helper: nesting around kMaxStateNesting, document
 * types, broken UTF-8 and processing instructions in different places.
 */
#include <gtest/gtest.h>

#include "processor/NimbraVeskMiniProcessor.h"
#include "processor/SafeStateText.h"

#include <string>

namespace
{
std::string repeat (const std::string& piece, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += piece;
    return text;
}

std::string nested (int depth) { return repeat ("<a>", depth) + repeat ("</a>", depth); }

// Hands over the length as well as the pointer, so a zero byte inside the text does not shorten
// what the check receives.
bool safe (const std::string& text) { return nimbravesk::isSafeStateText (text.data(), text.size()); }
} // namespace

TEST (SafeStateText, OwnStatesPass)
{
    NimbraVeskMiniProcessor processor;
    processor.ccToParam[1] = 20;
    processor.parameters.state.setProperty ("note", "a \"quoted\" <value> & more", nullptr);
    processor.parameters.state.appendChild (juce::ValueTree ("Extra").setProperty ("x", "/>", nullptr), nullptr);
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    // The XML starts after the 8-byte header. The size passed still counts the terminating zero,
    // so the check has to accept one at the end.
    EXPECT_TRUE (nimbravesk::isSafeStateText (static_cast<const char*> (block.getData()) + 8, block.getSize() - 8));
}

TEST (SafeStateText, NestingIsCountedAsTheReaderOpensElements)
{
    struct Case
    {
        const char* name;
        std::string text;
        bool safe;
    };
    // Rows on both sides of the limit pin it exactly: limit elements pass and limit + 1 fail,
    // closed or not.
    const auto limit = nimbravesk::kMaxStateNesting;
    const Case cases[] = {
        { "nested to the limit", nested (limit), true },
        { "one deeper than the limit", nested (limit + 1), false },
        { "100000 deep", nested (100000), false },
        { "unclosed, one deeper than the limit", repeat ("<a>", limit + 1), false },
        { "20000 siblings", "<r>" + repeat ("<a x=\"1\"/>", 20000) + "</r>", true },
        { "self-closing tags nest nothing", repeat ("<a/>", 1000), true },
        { "closing tags hidden in values still nest", repeat ("<a x=\"/>\" y='</a>'>", limit + 1), false },
        { "tags inside values open nothing", "<r x=\"" + repeat ("<a>", 1000) + "\"/>", true },
        { "tags inside comments open nothing", "<r><!--" + repeat ("<a>", 1000) + "--></r>", true },
        { "tags inside CDATA open nothing", "<r><![CDATA[" + repeat ("<a>", 1000) + "]]></r>", true },
        { "a gap after '<' still opens", repeat ("< a>", limit + 1), false },
        { "text after a zero byte is not read", nested (limit) + std::string (1, '\0') + nested (limit + 1), true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (safe (c.text), c.safe) << c.name;
}

TEST (SafeStateText, DocumentTypesAndMalformedTextAreRefused)
{
    EXPECT_FALSE (safe ("<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"&a;\">]><r b=\"&a;\"/>"));
    EXPECT_FALSE (safe ("<!doctype r><r/>"));
    // 0xC1 0xB2 spells 'r' (1 * 64 + 0x32 = 0x72) in two bytes, a form UTF-8 forbids.
    EXPECT_FALSE (safe ("<r a=\"\xc1\xb2\"/>"));
    // The euro sign is E2 82 AC; this text ends after two of its three bytes.
    EXPECT_FALSE (safe ("<r a=\"\xe2\x82"));
    EXPECT_TRUE (safe ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <r a=\"&amp;&lt;&#65;\xe2\x82\xac\"/>"));
    EXPECT_TRUE (safe (""));

    // Processing instructions: only the declaration, and only at the start.
    EXPECT_FALSE (safe ("<r><?x?>t</r>"));
    EXPECT_FALSE (safe ("<?xml version=\"1.0\"?><r><?xml?>t</r>"));
    EXPECT_FALSE (safe ("<r/><?xml version=\"1.0\"?>"));
    EXPECT_TRUE (safe ("\n <?xml version=\"1.0\"?>\n<r/>"));
}
