#pragma once

#include <cstddef>

namespace nimbravesk
{
// True when the bytes up to the first zero byte (or all numBytes when there is none) are
// well-formed UTF-8 as RFC 3629 defines it: no stray continuation bytes, no sequence cut off by
// the end, no overlong forms, no surrogates, nothing above U+10FFFF. The framework's strings and
// XML reader assume exactly this of their input.
bool isStrictUtf8 (const char* data, std::size_t numBytes) noexcept;
} // namespace nimbravesk
