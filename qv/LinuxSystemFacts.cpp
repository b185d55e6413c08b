/*
 * Builds short texts about the Linux system and the user's locale. Files, uname() and the
 * environment are read afresh on each call, and no state is kept. File and kernel texts pass
 * through oneLine; os-release text is first searched by prettyName. Locale names pass through
 * parseLocaleName, which accepts only codes of a fixed shape, so other environment text does not
 * reach the result.
 */
#include "qv/LinuxSystemFacts.h"

#include <cstdlib>

#include <sys/utsname.h>

namespace qv::linuxfacts
{
namespace
{
// Control characters would break the report's one-fact-per-line layout.
juce::String oneLine (const juce::String& text)
{
    juce::String clean;
    // Steps by character, not byte, so multi-byte letters stay whole. Control characters are
    // dropped, not replaced: "A", tab, "B" becomes "AB".
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
        if (*p >= 0x20 && *p != 0x7f)
            clean += *p;
    return clean.trim();
}

juce::String readSmallFile (const juce::File& file)
{
    // A missing file and one that cannot be opened both give an empty text.
    return file.existsAsFile() ? file.loadFileAsString() : juce::String();
}

// A shell-style value as os-release writes it: double-quoted with backslash escapes,
// single-quoted, or bare.
juce::String unquote (const juce::String& value)
{
    // A lone quote both starts and ends its text; the length test keeps it from passing as a pair.
    if (value.length() >= 2 && value.startsWithChar ('\'') && value.endsWithChar ('\''))
        return value.substring (1, value.length() - 1);

    if (value.length() >= 2 && value.startsWithChar ('"') && value.endsWithChar ('"'))
    {
        juce::String text;
        const auto inner = value.substring (1, value.length() - 1);
        for (int i = 0; i < inner.length(); ++i)
        {
            // Skips the backslash and takes the next character as it stands. A backslash at the
            // very end has nothing to escape and is kept.
            if (inner[i] == '\\' && i + 1 < inner.length())
                ++i;
            text += inner[i];
        }
        return text;
    }
    return value;
}

bool isAsciiLetters (const juce::String& text, int minLength, int maxLength)
{
    // containsOnly is true for an empty text, so the minimum length is what rejects one.
    return text.length() >= minLength && text.length() <= maxLength
           && text.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
}

bool isRegion (const juce::String& text)
{
    // Two letters ("DE") or three digits ("419").
    return isAsciiLetters (text, 2, 2) || (text.length() == 3 && text.containsOnly ("0123456789"));
}

// A locale name "language[_REGION][.codeset][@modifier]" taken apart.
struct LocaleName
{
    // isC implies valid, with language and region left empty.
    bool valid = false, isC = false;
    juce::String language, region;
};

LocaleName parseLocaleName (const juce::String& name)
{
    LocaleName parsed;
    // "de_DE.UTF-8@euro" loses the modifier, then the codeset, and leaves "de_DE".
    const auto base = name.upToFirstOccurrenceOf ("@", false, false).upToFirstOccurrenceOf (".", false, false);
    if (base == "C" || base == "POSIX")
    {
        parsed.valid = parsed.isC = true;
        return parsed;
    }

    const auto language = base.upToFirstOccurrenceOf ("_", false, false);
    const auto region = base.fromFirstOccurrenceOf ("_", false, false);
    // "de" passes without a region, but "de_" fails: its underscore promises one.
    if (!isAsciiLetters (language, 2, 3) || (base.containsChar ('_') && !isRegion (region)))
        return parsed;

    parsed.valid = true;
    parsed.language = language.toLowerCase();
    parsed.region = region.toUpperCase();
    return parsed;
}

juce::String tagOf (const LocaleName& name)
{
    if (name.isC)
        return "C";
    return name.region.isEmpty() ? name.language : name.language + "-" + name.region;
}

juce::String environment (const char* name)
{
    const char* value = std::getenv (name);
    return value != nullptr ? juce::String::fromUTF8 (value) : juce::String();
}
} // namespace

juce::String prettyName (const juce::String& osReleaseText)
{
    juce::String value;
    juce::StringArray lines;
    lines.addLines (osReleaseText);
    for (const auto& line : lines)
    {
        const auto trimmed = line.trim();
        if (trimmed.startsWith ("PRETTY_NAME=")) // a later assignment wins, as in a shell
            value = unquote (trimmed.fromFirstOccurrenceOf ("=", false, false));
    }
    return oneLine (value);
}

juce::String operatingSystem (const Sources& sources, const juce::String& kernel)
{
    // The fallback serves only when the first file is missing; a first file without a pretty name
    // gives "Linux".
    const auto text = sources.osRelease.existsAsFile() ? readSmallFile (sources.osRelease)
                                                       : readSmallFile (sources.osReleaseFallback);
    auto name = prettyName (text);
    if (name.isEmpty())
        name = "Linux";
    return name + ", kernel " + oneLine (kernel);
}

juce::String kernelRelease()
{
    utsname system{};
    return ::uname (&system) == 0 ? juce::String::fromUTF8 (system.release) : juce::String();
}

juce::String machineVendor (const Sources& sources)
{
    return oneLine (readSmallFile (sources.dmiFolder.getChildFile ("sys_vendor")));
}

juce::String machineProduct (const Sources& sources)
{
    return oneLine (readSmallFile (sources.dmiFolder.getChildFile ("product_name")));
}

Locale userLocale()
{
    juce::String name;
    // The first non-empty variable wins, so one set to an empty text counts as unset.
    for (const auto* variable : { "LC_ALL", "LC_MESSAGES", "LANG" })
        if (name.isEmpty())
            name = environment (variable);
    if (name.isEmpty())
        name = "C";

    const auto locale = parseLocaleName (name);
    // The chosen name is final: a malformed LC_ALL gives "unknown" even when LANG is valid.
    if (!locale.valid)
        return { "unknown", "none", "unknown" };

    // The preferred tag starts as the locale's own and stays so when LANGUAGE has no usable entry.
    Locale result{ locale.isC ? juce::String ("C") : locale.language,
                   locale.region.isEmpty() ? juce::String ("none") : locale.region, tagOf (locale) };

    if (!locale.isC)
    {
        juce::StringArray preferred;
        preferred.addTokens (environment ("LANGUAGE"), ":", "");
        for (const auto& entry : preferred)
        {
            const auto parsed = parseLocaleName (entry);
            // Empty, malformed and C entries are passed over: "C:de_AT:en" gives "de-AT".
            if (parsed.valid && !parsed.isC)
            {
                result.preferred = tagOf (parsed);
                break;
            }
        }
    }
    return result;
}
} // namespace qv::linuxfacts
