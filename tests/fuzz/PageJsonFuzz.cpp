// libFuzzer target for the parser of page messages (webview/PageJson): whatever bytes a page
// process sends, the parser returns without a sanitizer report, within its limits, and what it
// reads it reads consistently: the value written back as JSON reads again to the same value. The
// values are also read the way the editor's listeners read them (pageNumber, int, bool, text).
//   page_json_fuzz corpus-dir [more dirs] [-max_total_time=1800 -dict=tests/fuzz/json.dict]

#include "webview/PageJson.h"
#include "webview/PageNumbers.h"

#include <charconv>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace
{
void writeString (std::string& out, const juce::String& text)
{
    out += '"';
    for (const char* p = text.toRawUTF8(); *p != 0; ++p)
    {
        const auto c = (unsigned char) *p;
        if (c == '"' || c == '\\')
        {
            out += '\\';
            out += (char) c;
        }
        else if (c < 0x20)
        {
            char escape[8];
            std::snprintf (escape, sizeof (escape), "\\u%04x", c);
            out += escape;
        }
        else
        {
            out += (char) c;
        }
    }
    out += '"';
}

// Strict JSON of a parsed value (recursive: the parser has bounded its depth). Returns the
// deepest nesting of arrays and objects met, `depth` being that of the value's container.
int write (std::string& out, const juce::var& value, int depth)
{
    int deepest = depth;
    if (value.isArray() || value.getDynamicObject() != nullptr)
        deepest = ++depth;

    if (auto* array = value.getArray())
    {
        out += '[';
        for (int i = 0; i < array->size(); ++i)
        {
            if (i > 0)
                out += ',';
            deepest = std::max (deepest, write (out, array->getReference (i), depth));
        }
        out += ']';
    }
    else if (auto* object = value.getDynamicObject())
    {
        out += '{';
        bool first = true;
        for (const auto& member : object->getProperties())
        {
            if (!first)
                out += ',';
            first = false;
            writeString (out, member.name.toString());
            out += ':';
            deepest = std::max (deepest, write (out, member.value, depth));
        }
        out += '}';
    }
    else if (value.isString())
    {
        writeString (out, value.toString());
    }
    else if (value.isBool())
    {
        out += (bool) value ? "true" : "false";
    }
    else if (value.isVoid())
    {
        out += "null";
    }
    else if (value.isInt() || value.isInt64())
    {
        out += std::to_string ((juce::int64) value);
    }
    else if (value.isDouble())
    {
        char number[64];
        // Always with an exponent, so that it reads back as a double (and -0 keeps its sign).
        const auto written = std::to_chars (number, number + sizeof (number), (double) value, std::chars_format::scientific);
        out.append (number, written.ptr);
    }
    else
    {
        std::abort(); // the parser makes no other kind of value
    }
    return deepest;
}
// What the editor's listeners do with a page's values: read them as numbers, ints, booleans and
// texts (for every value, recursively).
void readAsListenersDo (const juce::var& value)
{
    volatile double number = nimbravesk::webview::pageNumber (value);
    volatile bool flag = (bool) value;
    volatile int length = value.toString().length();
    (void) number, (void) flag, (void) length;
    if (!value.isDouble()) // a double's own int conversion is undefined beyond int's range
    {
        volatile int integer = (int) value;
        (void) integer;
    }

    if (auto* array = value.getArray())
        for (const auto& element : *array)
            readAsListenersDo (element);
    else if (auto* object = value.getDynamicObject())
        for (const auto& member : object->getProperties())
            readAsListenersDo (member.value);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const nimbravesk::webview::PageJsonLimits limits;
    const std::string_view text (reinterpret_cast<const char*> (data), size);
    const auto value = nimbravesk::webview::parsePageJson (text, limits);
    if (!value.has_value())
        return 0;

    readAsListenersDo (*value);

    std::string written;
    const int depth = write (written, *value, 0);
    if (depth > limits.maxDepth)
        std::abort();

    // Read back, the value writes the same text again. (Not compared with the input: spacing,
    // escapes and the spelling of numbers may differ.)
    auto roomier = limits;
    roomier.maxBytes = written.size(); // escapes may lengthen a text
    const auto again = nimbravesk::webview::parsePageJson (written, roomier);
    if (!again.has_value())
        std::abort();
    std::string rewritten;
    write (rewritten, *again, 0);
    if (rewritten != written)
        std::abort();
    return 0;
}
