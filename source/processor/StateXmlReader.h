#pragma once

#include <juce_core/juce_core.h>

namespace nimbravesk
{
// Element nesting that the state reader accepts. Our own states nest three deep (root,
// "MidiMappings", "Map").
constexpr int kMaxStateNesting = 256;

// Receives a document's elements in document order, as the reader meets them. Whatever it
// collects counts only once readStateXml has returned true: a document may still be refused
// after some of its elements were handed over.
class StateXmlHandler
{
public:
    virtual ~StateXmlHandler() = default;

    // `depth` is 1 for the root element. `attributes` holds name, value, name, value... and ends
    // with nullptr, in document order; every text is UTF-8 with references resolved, valid for
    // the call only.
    virtual void startElement (int depth, const char* name, const char* const* attributes) = 0;
    virtual void endElement (int depth) = 0;
};

// Reads the XML of a saved-state block in the framework's binary XML format (magic "VC2!", the
// text's length, the text, a zero byte). The block is read only when it is whole: its length
// field names exactly the text it holds, followed by the terminating zero or by nothing.
//
// Only a well-formed XML 1.0 document in UTF-8 is taken, whatever its declaration says (an
// optional UTF-8 byte-order mark is read past). A text holding a zero byte is refused before
// parsing: UTF-8 XML has none, and a document in UTF-16 (which expat would recognise by its
// byte-order mark or its zero bytes whatever it is told) always has some. expat then refuses
// duplicate attributes, mismatched or unclosed tags, unquoted attributes, undefined entities,
// '<' in an attribute value, text after the root, invalid UTF-8 and characters XML does not
// allow. So is any document type declaration (the framework writes none; it is the only source of
// entities and default attributes), and elements nested deeper than kMaxStateNesting. Text,
// comments, CDATA sections and processing instructions are read past.
//
// The elements go to `handler` as they are read; nothing is kept here, so the time taken follows
// the block's size. Returns false when the block is refused. Any thread; no shared state.
bool readStateXml (const void* data, int sizeInBytes, StateXmlHandler& handler);
} // namespace nimbravesk
