#include "processor/StateXmlReader.h"

#include <expat.h>

#include <cstring>
#include <memory>

namespace nimbravesk
{
namespace
{
constexpr juce::uint32 kBinaryXmlMagic = 0x21324356; // "VC2!" read as a little-endian word

// Hands expat's events to the handler, counting the depth and stopping at the first refusal.
class Dispatcher
{
public:
    Dispatcher (XML_Parser parserToStop, StateXmlHandler& handlerToCall)
        : parser (parserToStop)
        , handler (handlerToCall)
    {
    }

    static void XMLCALL startElement (void* self, const XML_Char* name, const XML_Char** attributes)
    {
        static_cast<Dispatcher*> (self)->guarded ([&] (Dispatcher& d) { d.open (name, attributes); });
    }

    static void XMLCALL endElement (void* self, const XML_Char*)
    {
        static_cast<Dispatcher*> (self)->guarded ([] (Dispatcher& d) { d.handler.endElement (d.depth--); });
    }

    static void XMLCALL startDocumentType (void* self, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        static_cast<Dispatcher*> (self)->refuse();
    }

    bool wasRefused() const { return refused; }

private:
    // No exception may unwind through expat's C frames.
    template <typename Step>
    void guarded (Step&& step)
    {
        if (refused)
            return;
        try
        {
            step (*this);
        }
        catch (...)
        {
            refuse();
        }
    }

    void refuse()
    {
        refused = true;
        XML_StopParser (parser, XML_FALSE);
    }

    void open (const XML_Char* name, const XML_Char** attributes)
    {
        if (depth >= kMaxStateNesting)
        {
            refuse();
            return;
        }
        handler.startElement (++depth, name, attributes);
    }

    XML_Parser parser;
    StateXmlHandler& handler;
    int depth = 0;
    bool refused = false;
};

struct ParserDeleter
{
    void operator() (XML_Parser parser) const { XML_ParserFree (parser); }
};
} // namespace

bool readStateXml (const void* data, int sizeInBytes, StateXmlHandler& handler)
{
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != kBinaryXmlMagic)
        return false;

    // The framework's reader takes whatever text happens to be there, so a block cut short, or
    // one with bytes after its end, would load what its damage left.
    const auto length = (juce::int64) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    const auto* text = static_cast<const char*> (data) + 8;
    const auto bytesAfterText = (juce::int64) sizeInBytes - 8 - length;
    if (length <= 0 || !(bytesAfterText == 0 || (bytesAfterText == 1 && text[length] == 0)))
        return false;

    if (std::memchr (text, 0, (size_t) length) != nullptr)
        return false;

    // Named here, the encoding overrides whatever the document declares: the framework writes
    // and reads these texts as UTF-8.
    const std::unique_ptr<XML_ParserStruct, ParserDeleter> parser (XML_ParserCreate ("UTF-8"));
    if (parser == nullptr)
        return false;

    Dispatcher dispatcher (parser.get(), handler);
    XML_SetUserData (parser.get(), &dispatcher);
    XML_SetElementHandler (parser.get(), Dispatcher::startElement, Dispatcher::endElement);
    XML_SetStartDoctypeDeclHandler (parser.get(), Dispatcher::startDocumentType);

    return XML_Parse (parser.get(), text, (int) length, XML_TRUE) == XML_STATUS_OK && !dispatcher.wasRefused();
}
} // namespace nimbravesk
