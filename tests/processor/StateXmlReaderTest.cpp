/*
 * Tests readStateXml from both sides: what it must refuse and what it must hand over unchanged. A
 * text is wrapped by blockOf into the framework's binary state form, readTree runs the reader on
 * it with a TreeBuilder as handler, and the result is an element tree, or null for a refusal.
 * Hand-written texts cover the XML rules one at a time, a further test damages the block around a
 * good text, and the last one sends random trees through the framework's writer and compares what
 * comes back.
 */
#include <gtest/gtest.h>

#include "processor/StateXmlReader.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

// The saved-state reader takes exactly the well-formed XML documents in UTF-8: every kind of
// malformed text the framework's own reader lets through is refused, and every tree the
// framework's writer puts into a state block comes back as it was written.
namespace
{
using nimbravesk::kMaxStateNesting;
using nimbravesk::readStateXml;

// Lays out a block by hand, so that a text the framework would never write can be tested too: four
// magic bytes, the length with its lowest byte first, the text and a zero. The 10 bytes of <R
// a="1"/> give the length bytes 10, 0, 0, 0 and a block of 19 bytes. The length counts zero bytes
// inside the text, but not the one at the end.
juce::MemoryBlock blockOf (const std::string& text)
{
    juce::MemoryBlock block ("VC2!", 4);
    const auto length = (juce::uint32) text.size();
    const juce::uint8 lengthBytes[] = { (juce::uint8) length, (juce::uint8) (length >> 8),
                                        (juce::uint8) (length >> 16), (juce::uint8) (length >> 24) };
    block.append (lengthBytes, 4);
    block.append (text.data(), text.size());
    block.append ("", 1);
    return block;
}

// Builds the elements the reader hands over into a tree, checking the depths it gives.
class TreeBuilder : public nimbravesk::StateXmlHandler
{
public:
    // Depth counts from 1 at the root, so it must be one more than the number of elements still
    // open. The attributes come as a flat list of name, value, name, value, closed by a null
    // pointer.
    void startElement (int depth, const char* name, const char* const* attributes) override
    {
        EXPECT_EQ (depth, (int) path.size() + 1);
        auto element = std::make_unique<juce::XmlElement> (juce::String::fromUTF8 (name));
        for (auto* a = attributes; *a != nullptr; a += 2)
            element->setAttribute (juce::String::fromUTF8 (a[0]), juce::String::fromUTF8 (a[1]));
        // Taken before ownership moves to root or to the parent, since the unique_ptr is empty
        // afterwards.
        auto* raw = element.get();
        if (path.empty())
            root = std::move (element);
        else
            path.back()->addChildElement (element.release());
        path.push_back (raw);
    }

    // The depth is that of the element being closed, the same number its start was given, so it is
    // checked before the element leaves the path.
    void endElement (int depth) override
    {
        EXPECT_EQ (depth, (int) path.size());
        path.pop_back();
    }

    // Owns the whole tree, including a half-built one left behind when the reader refuses a text
    // midway.
    std::unique_ptr<juce::XmlElement> root;
    // The elements still open, outermost first. The pointers own nothing and stay valid because
    // the tree under root holds the elements.
    std::vector<juce::XmlElement*> path;
};

// The reader may call the handler for the elements before a fault, so its return value decides and
// a partial tree is dropped. After a success each start must have had its end, which leaves the
// path empty.
std::unique_ptr<juce::XmlElement> readTree (const void* data, int size)
{
    TreeBuilder builder;
    if (!readStateXml (data, size, builder))
        return nullptr;
    EXPECT_TRUE (builder.path.empty());
    return std::move (builder.root);
}

std::unique_ptr<juce::XmlElement> read (const std::string& text)
{
    const auto block = blockOf (text);
    return readTree (block.getData(), (int) block.getSize());
}

// Works for ASCII only, where the other byte of each unit is zero: 'R' becomes 00 52 in big-endian
// order and 52 00 in little-endian. The strings are built from lists of two characters because a C
// string would end at the zero.
std::string utf16 (const std::string& ascii, bool bigEndian)
{
    std::string text;
    for (const char c : ascii)
        text += bigEndian ? std::string ({ '\0', c }) : std::string ({ c, '\0' });
    return text;
}

// Gives exactly depth levels: 2 makes <a><a></a></a>. An element around it adds one more.
std::string nested (int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<a>";
    for (int i = 0; i < depth; ++i)
        text += "</a>";
    return text;
}

// The text is a std::string because some cases contain zero bytes, which a plain C string could
// not carry.
struct Case
{
    const char* name;
    std::string text;
};
} // namespace

// Each text sits in a correctly formed block, so a null result is due to the text and not to the
// block around it.
TEST (StateXmlReader, TextsThatAreNotWellFormedAreRefused)
{
    // Ends in a space, which XML allows between the declaration and the root. White space in front
    // of the declaration is what makes a text malformed.
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";
    // Literals with a zero byte inside need their length spelled out: 11 is the 10 bytes of the
    // element and the zero, 15 adds the four of "junk". Without it the string would end before the
    // zero and hold a well-formed document. In the first case on depth the root adds one level to
    // kMaxStateNesting others, which is just past the limit.
    const Case cases[] = {
        // What the framework's reader takes in one way and its writer gives back in another.
        { "duplicate attribute", head + "<R><PARAM id=\"drive\" value=\"0.8\" value=\"0.0\"/></R>" },
        { "duplicate attribute, other quotes", "<R><PARAM id='drive' value='0.8' value=\"0.0\"/></R>" },
        { "duplicate attribute on the root", "<R editorWidth=\"400\" editorWidth=\"800\"/>" },
        { "duplicate attribute, spaced", "<R a = \"1\"\n\ta\t=\t'2' />" },
        // Structure.
        { "mismatched end tags", "<R><PARAM id=\"drive\"></MidiMappings></R>" },
        { "crossed elements", "<R><a><b></a></b></R>" },
        { "unclosed root", "<R><PARAM id=\"drive\" value=\"0.8\"/>" },
        { "unclosed start tag", "<R><PARAM id=\"drive\" value=\"0.8\"</R>" },
        { "end tag without start", "<R></PARAM></R>" },
        { "end tag in another case", "<R></r>" },
        { "two roots", "<R/><R/>" },
        { "text after the root", "<R/>junk" },
        { "element after the root", "<R/><PARAM id=\"drive\" value=\"1\"/>" },
        { "text before the root", "junk<R/>" },
        { "no root", head },
        { "empty", "" },
        { "only spaces", "   \n" },
        { "space before the declaration", " " + head + "<R/>" },
        { "declaration inside the root", "<R><?xml version=\"1.0\"?></R>" },
        { "space after '<'", "< R/>" },
        { "name starting with a digit", "<R><1a/></R>" },
        { "name with a bad character", "<R><PA\"RAM/></R>" },
        // Attributes.
        { "unquoted attribute", "<R><PARAM id=drive value=0.8/></R>" },
        { "attribute without a value", "<R><PARAM id=\"drive\" checked/></R>" },
        { "attributes without space between", "<R a=\"1\"b=\"2\"/>" },
        { "'<' in an attribute value", "<R><PARAM id=\"<drive\" value=\"0.8\"/></R>" },
        { "lone '&' in an attribute value", "<R a=\"x & y\"/>" },
        { "unterminated attribute value", "<R a=\"1/>" },
        // References.
        { "undefined entity", "<R a=\"&drive;\"/>" },
        { "entity without ';'", "<R a=\"&amp\"/>" },
        { "reference to character 0", "<R a=\"&#0;\"/>" },
        { "reference to a control character", "<R a=\"&#1;\"/>" },
        { "reference to a surrogate", "<R a=\"&#xD800;\"/>" },
        { "reference to U+FFFE", "<R a=\"&#65534;\"/>" },
        { "reference beyond U+10FFFF", "<R a=\"&#x110000;\"/>" },
        { "reference with a bad digit", "<R a=\"&#x1G;\"/>" },
        // Document types: the only source of entities and default attributes.
        { "entity expanding into a parameter",
          "<!DOCTYPE R [<!ENTITY e \"<PARAM id='drive' value='0.9'/>\">]><R>&e;</R>" },
        { "self-referring entity", "<!DOCTYPE R [<!ENTITY a \"x&a;\">]><R a=\"&a;\"/>" },
        { "entities growing without limit",
          "<!DOCTYPE R [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
          "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]><R a=\"&c;\"/>" },
        { "default attribute from the document type",
          "<!DOCTYPE R [<!ATTLIST PARAM value CDATA \"1\">]><R><PARAM id=\"drive\"/></R>" },
        { "external entity", "<!DOCTYPE R SYSTEM \"/etc/passwd\"><R/>" },
        { "document type alone", "<!DOCTYPE R><R/>" },
        // Comments, sections and instructions.
        { "'--' inside a comment", "<R><!-- a -- b --></R>" },
        { "unclosed comment", "<R><!-- a </R>" },
        { "unclosed CDATA section", "<R><![CDATA[ a </R>" },
        { "']]>' in text", "<R>a]]>b</R>" },
        { "unclosed processing instruction", "<R><?x a</R>" },
        // Characters XML does not allow, and malformed UTF-8.
        { "control character in an attribute", "<R a=\"\x01\"/>" },
        { "control character in text", "<R>\x1f</R>" },
        { "zero byte inside the text", std::string ("<R a=\"1\"/>\0", 11) },
        { "zero byte and more after the root", std::string ("<R a=\"1\"/>\0junk", 15) },
        { "U+FFFF", "<R a=\"\xef\xbf\xbf\"/>" },
        { "U+FFFE", "<R a=\"\xef\xbf\xbe\"/>" },
        { "lone continuation byte", "<R a=\"\x80\"/>" },
        { "0xFF", "<R a=\"\xff\"/>" },
        { "overlong two-byte form of '<'", "<R a=\"\xc0\xbc\"/>" },
        { "overlong form in a tag name", "<R><PAR\xc1\xb2 id=\"mod_depth\"/></R>" },
        { "overlong three-byte form", "<R a=\"\xe0\x9f\xbf\"/>" },
        { "overlong four-byte form", "<R a=\"\xf0\x8f\xbf\xbf\"/>" },
        { "surrogate U+D800", "<R a=\"\xed\xa0\x80\"/>" },
        { "above U+10FFFF", "<R a=\"\xf4\x90\x80\x80\"/>" },
        { "five-byte lead", "<R a=\"\xf8\x88\x80\x80\x80\"/>" },
        { "lead followed by ASCII", "<R a=\"\xc3(\"/>" },
        { "text cut inside a character", "<R a=\"\xe2\x82" },
        { "Latin-1 text declared as Latin-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><R a=\"caf\xe9\"/>" },
        // Other encodings of Unicode, which expat would take by their byte-order marks or zeros.
        { "UTF-16LE with its byte-order mark", "\xff\xfe" + utf16 ("<R a=\"1\"/>", false) },
        { "UTF-16BE with its byte-order mark", "\xfe\xff" + utf16 ("<R a=\"1\"/>", true) },
        { "UTF-16LE without a mark", utf16 ("<R a=\"1\"/>", false) },
        { "UTF-16BE declared as UTF-16",
          "\xfe\xff" + utf16 ("<?xml version=\"1.0\" encoding=\"UTF-16\"?><R a=\"1\"/>", true) },
        { "byte-order mark of UTF-16 before UTF-8 text", "\xff\xfe<R a=\"1\"/>" },
        // Depth.
        { "nesting one level too deep", "<R>" + nested (kMaxStateNesting) + "</R>" },
        { "nesting 100000 deep", "<R>" + nested (100000) + "</R>" },
    };

    // The case's name is printed on failure, since many of the texts hold bytes that do not print.
    for (const auto& c : cases)
        EXPECT_EQ (read (c.text), nullptr) << c.name;
}

TEST (StateXmlReader, WellFormedTextsAreTakenWhateverTheirForm)
{
    struct Taken
    {
        const char* name;
        std::string text;
        const char* attribute; // of the root
        juce::String expected;
    };
    // The last case is the counterpart of the refused one: the root and kMaxStateNesting - 1
    // elements inside it reach the limit exactly. Expected values with non-ASCII characters go
    // through fromUTF8, because a juce::String made from a plain literal takes ASCII only.
    const Taken cases[] = {
        { "single quotes", "<R a='1'/>", "a", "1" },
        { "quotes of the other kind inside", "<R a='\"' b=\"'\"/>", "a", "\"" },
        { "predefined entities", "<R a=\"&lt;&gt;&amp;&quot;&apos;\"/>", "a", "<>&\"'" },
        { "character references", "<R a=\"&#65;&#x42;&#x20AC;&#128512;\"/>", "a",
          juce::String::fromUTF8 ("AB\xe2\x82\xac\xf0\x9f\x98\x80") },
        { "UTF-8 text", "<R a=\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"/>", "a",
          juce::String::fromUTF8 ("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80") },
        // The framework reads these texts as UTF-8 whatever they declare.
        { "declared as Latin-1, written in UTF-8",
          "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><R a=\"caf\xc3\xa9\"/>", "a",
          juce::String::fromUTF8 ("caf\xc3\xa9") },
        { "UTF-8 byte-order mark", "\xef\xbb\xbf<R a=\"1\"/>", "a", "1" },
        { "line breaks and tabs in a value become spaces", "<R a=\"x\ny\tz\"/>", "a", "x y z" },
        { "their references stay", "<R a=\"x&#10;y&#9;z\"/>", "a", "x\ny\tz" },
        { "spaces inside tags", "<R\n  a = \"1\"\t/>", "a", "1" },
        { "comments, instructions, CDATA and text",
          "<!-- a --><?pi x?><R a=\"1\"><!-- b --><?pi y?>text<![CDATA[<PARAM/>]]></R><!-- c -->\n", "a", "1" },
        { "instruction followed by text inside the root",
          "<R a=\"646\">M./><?Aut?>tit_</R>", "a", "646" },
        { "'>' in a value and in text", "<R a=\">\">></R>", "a", ">" },
        { "nesting at the limit", "<R a=\"1\">" + nested (kMaxStateNesting - 1) + "</R>", "a", "1" },
    };

    for (const auto& c : cases)
    {
        const auto xml = read (c.text);
        // Stops the test at the first refusal, because the lines below use the tree.
        ASSERT_NE (xml, nullptr) << c.name;
        EXPECT_EQ (xml->getTagName(), "R") << c.name;
        EXPECT_EQ (xml->getStringAttribute (c.attribute), c.expected) << c.name;
    }

    // Text is read past: no text element reaches the tree.
    const auto mixed = read ("<R>a<b/>c<![CDATA[d]]></R>");
    ASSERT_NE (mixed, nullptr);
    // The texts a and c and the CDATA section d would make four children if they were handed over;
    // only the element b may remain.
    ASSERT_EQ (mixed->getNumChildElements(), 1);
    EXPECT_EQ (mixed->getChildElement (0)->getTagName(), "b");
    EXPECT_FALSE (mixed->getChildElement (0)->isTextElement());
}

TEST (StateXmlReader, OnlyAWholeBlockIsRead)
{
    // The length field must name exactly the text the block holds; after it comes the
    // terminating zero or nothing.
    const std::string text = "<R a=\"1\"/>";
    // The text is 10 bytes long, so this block has 19: 8 of header, the text and the zero.
    const auto whole = blockOf (text);

    // Overwrites only the length field, bytes 4 to 7 with the lowest first, and leaves the text as
    // it is.
    auto withLength = [&] (juce::uint32 length)
    {
        auto block = whole;
        for (int i = 0; i < 4; ++i)
            static_cast<juce::uint8*> (block.getData())[4 + i] = (juce::uint8) (length >> (8 * i));
        return block;
    };
    // Adds bytes after the terminating zero without touching the length field. An empty literal
    // with a count of 1 adds a second zero.
    auto appended = [&] (const char* bytes, size_t count)
    {
        auto block = whole;
        block.append (bytes, count);
        return block;
    };
    auto taken = [] (const juce::MemoryBlock& block)
    { return readTree (block.getData(), (int) block.getSize()) != nullptr; };

    EXPECT_TRUE (taken (whole));
    EXPECT_TRUE (taken (juce::MemoryBlock (whole.getData(), whole.getSize() - 1))); // without its zero
    EXPECT_FALSE (taken (juce::MemoryBlock (whole.getData(), whole.getSize() - 2))); // cut inside the text
    EXPECT_FALSE (taken (appended ("", 1)));
    EXPECT_FALSE (taken (appended ("<PARAM/>", 8)));
    // A length of 9 would leave the final '>' outside the text.
    EXPECT_FALSE (taken (withLength ((juce::uint32) text.size() - 1)));
    EXPECT_FALSE (taken (withLength ((juce::uint32) text.size() + 1))); // the zero counted as text
    // The largest signed 32-bit value: adding the 8 bytes of header to it in an int would
    // overflow.
    EXPECT_FALSE (taken (withLength (0x7fffffff)));
    EXPECT_FALSE (taken (withLength (0)));
    // This length and the next are negative when read as a signed 32-bit number, so a check that
    // only asks whether the length is too large would let them pass.
    EXPECT_FALSE (taken (withLength (0x80000000u)));
    EXPECT_FALSE (taken (withLength (0xffffffffu)));
    // The header alone, still announcing 10 bytes of text that are not there.
    EXPECT_FALSE (taken (juce::MemoryBlock (whole.getData(), 8)));
    // A null pointer with a positive size and a valid pointer with a negative size must both be
    // refused before anything is read.
    EXPECT_EQ (readTree (nullptr, 100), nullptr);
    EXPECT_EQ (readTree (whole.getData(), -1), nullptr);

    auto noMagic = whole;
    // Changes only the last magic byte; the length and the text stay correct.
    static_cast<char*> (noMagic.getData())[3] = '?';
    EXPECT_FALSE (taken (noMagic));
}

TEST (StateXmlReader, EveryTreeTheFrameworkWritesComesBackAsWritten)
{
    // Random trees with names, values and characters of every kind the framework writes
    // (it writes tabs, line breaks and every non-ASCII character as references), put into a
    // block by the framework's own writer, read back equal, attribute order and child order
    // included; and equal to what the framework's own reader makes of the same block.
    const auto seed = (juce::int64) 9021;
    SCOPED_TRACE ("seed " + std::to_string (seed));
    juce::Random random (seed);

    // A mix of markup characters, white space that a parser would normalise if it were not written
    // as a reference, and characters that need one to four bytes in UTF-8. XML allows all of them.
    const juce::juce_wchar characters[] = { 'a', 'Z', '0', ' ', '\t', '\n', '\r', '<', '>', '&', '"', '\'',
                                            '`', '^', '\\', ';', '#', 0x7f, 0x85, 0xa0, 0xe9, 0x20ac, 0xfffd,
                                            0xfeff, 0x1f600, 0x10fffd };
    // The length runs from 0 to maxLength, so empty values occur as well.
    auto randomText = [&] (int maxLength)
    {
        juce::String text;
        for (int i = random.nextInt (maxLength + 1); --i >= 0;)
            text += juce::String::charToString (characters[random.nextInt ((int) std::size (characters))]);
        return text;
    };
    // The framework's reader refuses names with non-ASCII letters (which its writer writes), so
    // those come only in odd rounds, and the two readers are compared in the even ones.
    bool nonAsciiNames = false;
    // The name with non-ASCII letters must stay last in the list, because even rounds leave it out
    // by drawing from one name fewer.
    auto randomName = [&]
    {
        const char* starts[] = { "PARAM", "Map", "x", "_a", "name:with.colon", "b-1", "\xc3\xa9t\xc3\xa9" };
        const int choices = (int) std::size (starts) - (nonAsciiNames ? 0 : 1);
        return juce::String::fromUTF8 (starts[random.nextInt (choices)]) + juce::String (random.nextInt (3));
    };

    // A std::function and not auto, because the lambda calls itself and needs a name with a known
    // type to capture.
    std::function<void (juce::XmlElement&, int)> grow = [&] (juce::XmlElement& element, int depth)
    {
        // The index at the end keeps an element's attribute names apart: two that both drew "x1"
        // become "x10" and "x11". With equal names the second would replace the first.
        for (int i = random.nextInt (5); --i >= 0;)
            element.setAttribute (randomName() + juce::String (i), randomText (12));
        // The root is at depth 0 and the last children are made at depth 4, so a tree has at most
        // five levels, with up to three children to an element.
        if (depth < 4)
            for (int i = random.nextInt (4); --i >= 0;)
                grow (*element.createNewChildElement (randomName()), depth + 1);
    };

    for (int round = 0; round < 200; ++round)
    {
        nonAsciiNames = round % 2 == 1;
        juce::XmlElement root ("NimbraVeskMiniParameters");
        grow (root, 0);
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (root, block);

        const auto read = readTree (block.getData(), (int) block.getSize());
        // The tree is printed on failure, because a round's content cannot be seen from its
        // number.
        ASSERT_NE (read, nullptr) << "round " << round << ": " << root.toString().toStdString();
        // The false means that the order of attributes is not ignored.
        EXPECT_TRUE (read->isEquivalentTo (&root, false)) << "round " << round;

        if (!nonAsciiNames)
        {
            const auto framework = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
            ASSERT_NE (framework, nullptr) << root.toString().toStdString();
            EXPECT_TRUE (read->isEquivalentTo (framework.get(), false)) << "round " << round;
        }
    }
}
