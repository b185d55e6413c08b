#include "webview/linux/PageScripts.h"

namespace nimbravesk::webview::linuxengine
{
juce::String javascriptStringLiteral (const juce::String& text)
{
    // Quotes and backslashes escaped, the rest of printable ASCII as it is, and every other
    // UTF-16 unit as \uXXXX: control characters, the line separators U+2028 and U+2029 and all
    // beyond ASCII.
    juce::MemoryOutputStream out;
    out << '"';
    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c == '"' || c == '\\')
        {
            out << '\\' << (char) c;
        }
        else if (c >= 0x20 && c < 0x7f)
        {
            out << (char) c;
        }
        else
        {
            juce::CharPointer_UTF16::CharType units[2]{};
            juce::CharPointer_UTF16 utf16 (units);
            utf16.write (c);
            const int count = juce::CharPointer_UTF16::getBytesRequiredFor (c) / 2;
            for (int i = 0; i < count; ++i)
                out << "\\u" << juce::String::toHexString ((int) (juce::uint16) units[i]).paddedLeft ('0', 4);
        }
    }
    out << '"';
    return out.toString();
}

juce::String bridgeUserScript (const juce::String& initialisationDataJson)
{
    // The frontend library tells a real bridge from its own placeholder by postMessage's source
    // text being longer than 30 characters; this one is.
    return "(function () {\n"
           "  var data = {};\n"
           "  try { data = JSON.parse ("
           + javascriptStringLiteral (initialisationDataJson)
           + "); } catch (e) {}\n"
             "  window.__JUCE__ = {\n"
             "    initialisationData: data,\n"
             "    postMessage: function (message) { window.webkit.messageHandlers.__juce__.postMessage (message); }\n"
             "  };\n"
             "})();\n";
}

juce::String emitScript (const juce::String& eventId, const juce::String& json)
{
    // Until the page's frontend library has made its backend object (early in a page's start, or
    // in a page without it), the event is dropped, as no one could take it, rather than failing.
    return "(function (bridge) { if (bridge && bridge.backend) bridge.backend.emitByBackend ("
           + javascriptStringLiteral (eventId) + ", " + javascriptStringLiteral (json) + "); }) (window.__JUCE__);";
}
} // namespace nimbravesk::webview::linuxengine
