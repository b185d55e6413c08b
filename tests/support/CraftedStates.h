#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Foreign and crafted saved states, shared by the tests that hand them to the processor, to the
// built VST3 and to the built LV2, and by the benchmark that times them (plain C++: the LV2 test
// host links no JUCE). Each state is a valid state of ours with something added that the plug-in
// does not know: whatever was added, the plug-in either refuses the state or loads exactly what
// the same state without the addition gives, and saves no more than it knows.
namespace craftedstates
{
// The largest block the plug-in reads (nimbravesk::kMaxStateBytes).
constexpr std::size_t kLargestReadBlock = 1 << 20;

// The largest chunk JUCE's VST3 wrapper reads from a host's stream that tells its size.
constexpr std::size_t kLargestVst3Chunk = 100 * 1024 * 1024 - 1;

// A state block in the framework's binary XML format: magic, the text's length, the text, a zero.
inline std::string blockOf (const std::string& text)
{
    std::string block;
    block.reserve (text.size() + 9);
    block += "VC2!";
    for (int i = 0; i < 4; ++i)
        block += (char) ((text.size() >> (8 * i)) & 0xff);
    block += text;
    block += '\0';
    return block;
}

constexpr const char* kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";

// A state of ours with settings other than a fresh instance's, with `rootExtra` added to the
// root's attributes and `inner` to its children, before the mappings.
inline std::string stateText (const std::string& rootExtra = {}, const std::string& inner = {})
{
    std::string text;
    text.reserve (rootExtra.size() + inner.size() + 1024);
    text += kHead;
    text += "<NimbraVeskMiniParameters autoGainEnabled=\"1\" editorWidth=\"504\" editorHeight=\"646\"";
    text += rootExtra;
    text += "><PARAM id=\"drive\" value=\"0.85\"/><PARAM id=\"hiss\" value=\"0.6\"/>"
            "<PARAM id=\"char_order\" value=\"4\"/><PARAM id=\"drive_band\" value=\"1\"/>"
            "<PARAM id=\"drive_freq\" value=\"2500\"/><PARAM id=\"gate\" value=\"-20.5\"/>"
            "<PARAM id=\"input_gain\" value=\"0.95\"/><PARAM id=\"shimmer_path\" value=\"1\"/>";
    text += inner;
    text += "<MidiMappings><Map cc=\"3\" param=\"drive\"/><Map cc=\"100\" param=\"derez\"/></MidiMappings>"
            "</NimbraVeskMiniParameters>";
    return text;
}

// The root attribute big="xxx...", `length` characters long.
inline std::string bigAttribute (std::size_t length)
{
    std::string text;
    text.reserve (length + 7);
    text += " big=\"";
    text.append (length, 'x');
    text += '"';
    return text;
}

// A short name for the i-th of many: a letter and base-36 digits.
inline std::string shortName (int i)
{
    std::string digits;
    do
    {
        digits.insert (digits.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[i % 36]);
        i /= 36;
    } while (i > 0);
    return "a" + digits;
}

inline std::string manyAttributes (int count)
{
    std::string text;
    text.reserve ((size_t) count * 10);
    for (int i = 0; i < count; ++i)
        text += " " + shortName (i) + "=\"\"";
    return text;
}

inline std::string repeated (const std::string& element, int count)
{
    std::string text;
    text.reserve (element.size() * (size_t) count);
    for (int i = 0; i < count; ++i)
        text += element;
    return text;
}

inline std::string junkParams (int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "<PARAM id=\"" + shortName (i) + "\" value=\"1\"/>";
    return text;
}

// The state with a comment that brings its block to exactly `blockSize` bytes.
inline std::string blockOfSize (std::size_t blockSize)
{
    const auto plain = stateText();
    const auto rootEnd = plain.rfind ("</");
    const auto commentLength = blockSize - 9 - plain.size() - 7;
    std::string text;
    text.reserve (blockSize);
    text.append (plain, 0, rootEnd);
    text += "<!--";
    text.append (commentLength, 'c');
    text += "-->";
    text.append (plain, rootEnd, std::string::npos);
    return blockOf (text);
}

// The VST3 wrapper's private data (a binary ValueTree "JUCEPrivateData") naming `count`
// properties, the wrapper's own "Bypass" (false) last.
inline std::string privateDataNaming (int count)
{
    auto text = [] (const std::string& s) { return s + '\0'; };
    auto compressedInt = [] (std::uint32_t v)
    {
        std::string bytes (1, '\0');
        while (v > 0)
        {
            bytes += (char) (v & 0xff);
            v >>= 8;
            ++bytes[0];
        }
        return bytes;
    };
    std::string data = text ("JUCEPrivateData") + compressedInt ((std::uint32_t) count + 1);
    for (int i = 0; i < count; ++i)
        data += text (shortName (i)) + compressedInt (0);
    data += text ("Bypass") + compressedInt (1) + '\x03'; // a var holding false
    data += compressedInt (0);                            // no children
    return data;
}

struct CraftedState
{
    const char* name;
    std::function<std::string()> block; // the plug-in's block
    bool loads;                         // else refused with one line
    int privateNames = 0;               // VST3: properties named in the wrapper's private data
};

inline const std::vector<CraftedState>& table()
{
    static const std::vector<CraftedState> rows = {
        { "100,000 attributes on the root", [] { return blockOf (stateText (manyAttributes (100000))); }, true },
        { "100,000 attributes on an unknown child",
          [] { return blockOf (stateText ({}, "<x" + manyAttributes (100000) + "/>")); }, true },
        { "100,000 unknown children", [] { return blockOf (stateText ({}, repeated ("<c/>", 100000))); }, true },
        { "100,000 junk PARAM entries", [] { return blockOf (stateText ({}, junkParams (100000))); }, false },
        { "junk PARAM entries up to the size limit", [] { return blockOf (stateText ({}, junkParams (30000))); },
          true },
        { "a 100 MB attribute", [] { return blockOf (stateText (bigAttribute (100 * 1000 * 1000))); }, false },
        { "an attribute filling the size limit",
          [] { return blockOf (stateText (bigAttribute (kLargestReadBlock - 1200))); }, true },
        { "a block at the size limit", [] { return blockOfSize (kLargestReadBlock); }, true },
        { "a block one byte over the size limit", [] { return blockOfSize (kLargestReadBlock + 1); }, false },
        { "a block at the size a VST3 host may hand",
          [] { return blockOfSize (kLargestVst3Chunk - 31 - privateDataNaming (0).size()); }, false },
        { "private data naming 300,000 properties", [] { return blockOf (stateText()); }, true, 300000 },
    };
    return rows;
}

// A VST3 component chunk as the wrapper lays it out: the plug-in's block, eight zero bytes, the
// private data, its size and the mark (31 bytes beside the private data).
inline std::string vst3Chunk (const std::string& block, const std::string& privateData)
{
    auto chunk = block + std::string (8, '\0') + privateData;
    for (int i = 0; i < 8; ++i)
        chunk += (char) (((std::uint64_t) privateData.size() >> (8 * i)) & 0xff);
    return chunk + "JUCEPrivateData";
}

// The parameter ids a saved block names, in its order.
inline std::vector<std::string> idsIn (const std::string& block)
{
    std::vector<std::string> ids;
    for (auto at = block.find ("id=\""); at != std::string::npos; at = block.find ("id=\"", at + 1))
        ids.push_back (block.substr (at + 4, block.find ('"', at + 4) - at - 4));
    return ids;
}

// The texts of every attribute named `name` in a saved block, in its order.
inline std::vector<std::string> attributeTexts (const std::string& block, const std::string& name)
{
    std::vector<std::string> texts;
    const auto key = " " + name + "=\"";
    for (auto at = block.find (key); at != std::string::npos; at = block.find (key, at + 1))
        texts.push_back (block.substr (at + key.size(), block.find ('"', at + key.size()) - at - key.size()));
    return texts;
}

// A state block with `text` in every field: each of `ids`' values, the three settings and a map
// entry's controller.
inline std::string everyFieldAs (const std::string& text, const std::vector<std::string>& ids)
{
    std::string xml = std::string (kHead) + "<NimbraVeskMiniParameters autoGainEnabled=\"" + text + "\" editorWidth=\""
                      + text + "\" editorHeight=\"" + text + "\">";
    for (const auto& id : ids)
        xml += "<PARAM id=\"" + id + "\" value=\"" + text + "\"/>";
    return blockOf (xml + "<MidiMappings><Map cc=\"" + text
                    + "\" param=\"drive\"/></MidiMappings></NimbraVeskMiniParameters>");
}

// Texts that stand for no number the plug-in plays, or for one out of its ranges.
inline const std::vector<std::string>& oddTexts()
{
    static const std::vector<std::string> texts = {
        "inf", "-inf", "nan", "1e9999999999", "-1e9999999999", "abc", "base64:AAAAAAAA", "", "1e300", "1000", "-1000"
    };
    return texts;
}

// The LV2 state string: JUCE's own base64 form of a block ("<size>." and its characters).
inline std::string lv2StateString (const std::string& block)
{
    static const char table[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
    const auto bits = block.size() * 8;
    std::string text = std::to_string (block.size()) + ".";
    text.reserve (text.size() + (bits + 5) / 6);
    for (std::size_t bit = 0; bit < bits; bit += 6)
    {
        unsigned value = 0;
        for (std::size_t b = 0; b < 6 && bit + b < bits; ++b)
            value |= (((unsigned char) block[(bit + b) / 8] >> ((bit + b) % 8)) & 1u) << b;
        text += table[value];
    }
    return text;
}

// The block an LV2 state string holds (lv2StateString's inverse); empty when it holds none.
inline std::string fromLv2StateString (const std::string& text)
{
    static const std::string table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
    const auto dot = text.find ('.');
    if (dot == std::string::npos || dot == 0)
        return {};
    const auto size = (std::size_t) std::stoull (text.substr (0, dot));
    std::string block (size, '\0');
    std::size_t bit = 0;
    for (auto c = text.begin() + (long) dot + 1; c != text.end() && bit < size * 8; ++c)
    {
        const auto value = table.find (*c);
        if (value == std::string::npos)
            return {};
        for (std::size_t b = 0; b < 6 && bit < size * 8; ++b, ++bit)
            if ((value >> b) & 1u)
                block[bit / 8] = (char) (block[bit / 8] | (1 << (bit % 8)));
    }
    return block;
}
} // namespace craftedstates
