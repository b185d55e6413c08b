#pragma once

#include <cstddef>

namespace nimbravesk
{
// Element nesting that the state loader accepts. Our own states nest three deep (root,
// "MidiMappings", "Map").
constexpr int kMaxStateNesting = 256;

// True when a saved state's XML text (the bytes up to the first zero byte, or all numBytes) is
// safe to hand to the framework's XML reader, which recurses once per nested element and per
// entity reference: well-formed UTF-8, no document type declaration (the only source of
// entities beyond the five predefined ones), and elements nested at most kMaxStateNesting deep.
// Texts the framework itself writes always pass.
bool isSafeStateText (const char* text, std::size_t numBytes) noexcept;
} // namespace nimbravesk
