#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>
#include <string_view>

namespace nimbravesk::webview
{
// What a page message may hold. The page's own messages are a few hundred bytes with a handful of
// keys; these bounds keep what a hostile page can make the message thread build small.
struct PageJsonLimits
{
    std::size_t maxBytes = 1u << 20;
    // Arrays and objects open inside one another, the message's own object included.
    int maxDepth = 64;
    // Values of every kind (containers included) in the whole message.
    int maxValues = 1 << 14;
    // Object members in the whole message: each new member name takes a place in JUCE's global
    // string pool, which grows by insertion into a sorted array (bench/PageJsonBench.cpp).
    int maxMembers = 1 << 10;
    // Characters of one number: JSON.stringify writes at most 24 ("-1.7976931348623157e+308").
    int maxNumberChars = 40;
};

// Reads strict JSON (RFC 8259) from untrusted bytes into a juce::var, in one pass without
// recursion, so any input is safe to hand it. It refuses (nullopt) anything that is not exactly
// JSON or that goes beyond `limits`: bytes that are not well-formed UTF-8 (overlong forms, encoded
// surrogates, code points beyond U+10FFFF), the extensions other parsers accept (single quotes,
// comments, trailing commas, NaN, a leading '+' or zero), control characters inside strings, and
// numbers beyond a double's range (too large, or too small to be told from 0).
//
// Every text JSON.stringify writes within the limits is read. What juce::var cannot carry is
// mapped: U+0000 and an escaped lone surrogate (a string cut inside a surrogate pair) become
// U+FFFD; an object member with an empty name (no juce::Identifier can be empty) is left out; of
// repeated member names the last wins. An integer becomes an int, or an int64 beyond int's range,
// or a double beyond that; every other number a double.
std::optional<juce::var> parsePageJson (std::string_view utf8, const PageJsonLimits& limits = {});
} // namespace nimbravesk::webview
