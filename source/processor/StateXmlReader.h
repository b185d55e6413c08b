#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace nimbravesk
{
// Element nesting that the state reader accepts. Our own states nest three deep (root,
// "MidiMappings", "Map"); the framework's tree code recurses once per level.
constexpr int kMaxStateNesting = 256;

// Reads the XML of a saved-state block in the framework's binary XML format (magic "VC2!", the
// text's length, the text, a zero byte). The block is read only when it is whole: its length
// field names exactly the text it holds, followed by the terminating zero or by nothing.
//
// The text is parsed by expat, and only a well-formed XML 1.0 document in UTF-8 (whatever its
// declaration says) is taken: duplicate attributes, mismatched or unclosed tags, unquoted
// attributes, undefined entities, '<' in an attribute value, text after the root, invalid UTF-8
// and characters XML does not allow are all refused. So is any document type declaration (the
// framework writes none; it is the only source of entities and default attributes), and
// elements nested deeper than kMaxStateNesting. Text, comments, CDATA sections and processing
// instructions are read past: the parameter tree holds none.
//
// Returns the root element with its attributes in document order and its child elements, or
// nothing when the block is refused. Any thread; no shared state.
std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes);
} // namespace nimbravesk
