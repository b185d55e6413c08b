#pragma once

#include <juce_core/juce_core.h>

// The Linux answers behind the problem report's OS, Model and Language lines, read from the
// system's own files and the environment. Nothing here is a user name, a computer name or a
// network address.
namespace qv::linuxfacts
{
// Where the facts are read from; tests point them at fixture files.
struct Sources
{
    juce::File osRelease{ "/etc/os-release" };
    juce::File osReleaseFallback{ "/usr/lib/os-release" }; // read when the first is missing
    juce::File dmiFolder{ "/sys/class/dmi/id" };
};

// The value of PRETTY_NAME in os-release text (quotes and escapes removed), or empty.
juce::String prettyName (const juce::String& osReleaseText);

// "Debian GNU/Linux 12 (bookworm), kernel 6.1.0-18-amd64": the distribution's pretty name
// ("Linux" when it gives none) and the kernel release.
juce::String operatingSystem (const Sources& sources, const juce::String& kernelRelease);

// The running kernel's release text.
juce::String kernelRelease();

// The machine's maker and product name from the firmware tables, as two texts (each empty
// when not readable).
juce::String machineVendor (const Sources& sources);
juce::String machineProduct (const Sources& sources);

// The user's locale as codes: language ("de"), region ("DE", "none" when the locale names
// none) and the first preferred language as a tag ("de-DE"). The locale is the first set of
// LC_ALL, LC_MESSAGES and LANG; the preferred languages are LANGUAGE's list, which applies
// only outside the C locale. The C (POSIX) locale gives "C", "none" and "C"; a name that is
// no locale gives "unknown".
struct Locale
{
    juce::String language, region, preferred;
};
Locale userLocale();
} // namespace qv::linuxfacts
