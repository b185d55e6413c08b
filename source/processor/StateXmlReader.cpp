#include "processor/StateXmlReader.h"

#include <expat.h>

#include <vector>

namespace nimbravesk
{
namespace
{
constexpr juce::uint32 kBinaryXmlMagic = 0x21324356; // "VC2!" read as a little-endian word

// Builds the element tree from expat's events. Children are collected per open element and
// linked in when it closes, so that a wide element costs no walk along its child list.
class TreeBuilder
{
public:
    explicit TreeBuilder (XML_Parser parserToStop) : parser (parserToStop) {}

    static void XMLCALL startElement (void* self, const XML_Char* name, const XML_Char** attributes)
    {
        static_cast<TreeBuilder*> (self)->guarded ([&] (TreeBuilder& b) { b.open (name, attributes); });
    }

    static void XMLCALL endElement (void* self, const XML_Char*)
    {
        static_cast<TreeBuilder*> (self)->guarded ([] (TreeBuilder& b) { b.close(); });
    }

    static void XMLCALL startDocumentType (void* self, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        static_cast<TreeBuilder*> (self)->refuse();
    }

    std::unique_ptr<juce::XmlElement> takeRoot() { return refused ? nullptr : std::move (root); }

private:
    struct OpenElement
    {
        std::unique_ptr<juce::XmlElement> element;
        std::vector<std::unique_ptr<juce::XmlElement>> children;
    };

    // No exception may unwind through expat's C frames.
    template <typename Step>
    void guarded (Step&& step)
    {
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
        if ((int) path.size() >= kMaxStateNesting)
        {
            refuse();
            return;
        }

        auto element = std::make_unique<juce::XmlElement> (juce::String::fromUTF8 (name));
        for (auto** attribute = attributes; *attribute != nullptr; attribute += 2)
            element->setAttribute (juce::Identifier (juce::String::fromUTF8 (attribute[0])),
                                   juce::String::fromUTF8 (attribute[1]));
        path.push_back ({ std::move (element), {} });
    }

    void close()
    {
        auto closing = std::move (path.back());
        path.pop_back();

        for (auto child = closing.children.rbegin(); child != closing.children.rend(); ++child)
            closing.element->prependChildElement (child->release());

        if (path.empty())
            root = std::move (closing.element);
        else
            path.back().children.push_back (std::move (closing.element));
    }

    XML_Parser parser;
    std::vector<OpenElement> path;
    std::unique_ptr<juce::XmlElement> root;
    bool refused = false;
};

struct ParserDeleter
{
    void operator() (XML_Parser parser) const { XML_ParserFree (parser); }
};
} // namespace

std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != kBinaryXmlMagic)
        return nullptr;

    // The framework's reader takes whatever text happens to be there, so a block cut short, or
    // one with bytes after its end, would load what its damage left.
    const auto length = (juce::int64) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    const auto* text = static_cast<const char*> (data) + 8;
    const auto bytesAfterText = (juce::int64) sizeInBytes - 8 - length;
    if (length <= 0 || !(bytesAfterText == 0 || (bytesAfterText == 1 && text[length] == 0)))
        return nullptr;

    // Named here, the encoding overrides whatever the document declares: the framework writes
    // and reads these texts as UTF-8.
    const std::unique_ptr<XML_ParserStruct, ParserDeleter> parser (XML_ParserCreate ("UTF-8"));
    if (parser == nullptr)
        return nullptr;

    TreeBuilder builder (parser.get());
    XML_SetUserData (parser.get(), &builder);
    XML_SetElementHandler (parser.get(), TreeBuilder::startElement, TreeBuilder::endElement);
    XML_SetStartDoctypeDeclHandler (parser.get(), TreeBuilder::startDocumentType);

    if (XML_Parse (parser.get(), text, (int) length, XML_TRUE) != XML_STATUS_OK)
        return nullptr;

    return builder.takeRoot();
}
} // namespace nimbravesk
