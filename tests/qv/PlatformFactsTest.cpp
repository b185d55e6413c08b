/*
 * Checks what a problem report says about the operating system, the machine model and the
 * language, using tables of inputs. The first two tests write small files below a temporary folder
 * and pass their paths in through sources, so the results do not depend on the machine that runs
 * them. The language test sets environment variables instead, and compares both the direct
 * functions and the line in a full report. A null input means an absent file or variable, as
 * distinct from an empty one.
 */
#include "qv/PlatformFacts.h"
#include "ScopedEnv.h"
#include "TempHome.h"
#include "processor/NimbraVeskMiniProcessor.h"
#include "qv/LinuxSystemFacts.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
namespace facts = qv::linuxfacts;
using qvtest::ScopedEnv;

// Fixture files in a fresh folder standing in for /etc, /usr/lib and /sys/class/dmi/id.
class SystemFilesTest : public ::testing::Test
{
protected:
    // Paths are composed here without creating anything on disk, so a file that a row does not
    // write is really missing.
    SystemFilesTest()
    {
        sources.osRelease = home.path().getChildFile ("etc/os-release");
        sources.osReleaseFallback = home.path().getChildFile ("usr/lib/os-release");
        sources.dmiFolder = home.path().getChildFile ("sys/class/dmi/id");
    }

    // ASSERT_TRUE returns from this helper alone: a failed write is reported, but the calling test
    // still goes on to its comparisons.
    static void write (const juce::File& file, const char* text)
    {
        if (text == nullptr)
            return;
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (file.replaceWithData (text, std::strlen (text)));
    }

    qvtest::TempHome home;
    facts::Sources sources;
};

TEST_F (SystemFilesTest, OperatingSystemIsTheDistributionsPrettyNameAndTheKernelRelease)
{
    struct Case
    {
        const char* name;
        const char* osRelease; // null: no file
        const char* fallback;
        const char* expected;
    };
    const Case cases[] = {
        { "Debian", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n",
          nullptr, "Debian GNU/Linux 12 (bookworm), kernel 6.1.0-18-amd64" },
        { "single quotes, comment, later line wins",
          "# PRETTY_NAME=\"commented\"\nPRETTY_NAME='first'\nID=fedora\nPRETTY_NAME='Fedora Linux 39 (Workstation "
          "Edition)'\n",
          nullptr, "Fedora Linux 39 (Workstation Edition), kernel 6.1.0-18-amd64" },
        { "escapes in double quotes", "PRETTY_NAME=\"Say \\\"hi\\\" \\\\ \\$HOME\"\n", nullptr,
          "Say \"hi\" \\ $HOME, kernel 6.1.0-18-amd64" },
        { "bare value, carriage returns", "PRETTY_NAME=Alpine\r\nID=alpine\r\n", nullptr,
          "Alpine, kernel 6.1.0-18-amd64" },
        { "only the fallback file", nullptr, "PRETTY_NAME=\"Arch Linux\"\n", "Arch Linux, kernel 6.1.0-18-amd64" },
        { "the first file wins over the fallback", "PRETTY_NAME=\"Ubuntu 24.04 LTS\"\n", "PRETTY_NAME=\"Other\"\n",
          "Ubuntu 24.04 LTS, kernel 6.1.0-18-amd64" },
        { "no pretty name", "NAME=Gentoo\nID=gentoo\n", nullptr, "Linux, kernel 6.1.0-18-amd64" },
        { "no file at all", nullptr, nullptr, "Linux, kernel 6.1.0-18-amd64" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // write() leaves the disk alone for null, so both files must go first. Otherwise the row
        // with just the fallback file would still find "Alpine" from the row before it.
        sources.osRelease.deleteFile();
        sources.osReleaseFallback.deleteFile();
        write (sources.osRelease, c.osRelease);
        write (sources.osReleaseFallback, c.fallback);

        EXPECT_EQ (facts::operatingSystem (sources, "6.1.0-18-amd64"), juce::String (c.expected));
    }
}

TEST_F (SystemFilesTest, ModelIsTheFirmwaresVendorAndProductName)
{
    struct Case
    {
        const char* name;
        const char* vendor; // null: no file
        const char* product;
        const char* expectedVendor;
        const char* expectedProduct;
    };
    // The line feed at the end is dropped while inner spaces and brackets stay. A file of blanks
    // gives the same empty text as a missing one.
    const Case cases[] = {
        { "both", "LENOVO\n", "20XWCTO1WW\n", "LENOVO", "20XWCTO1WW" },
        { "virtual machine", "QEMU\n", "Standard PC (i440FX + PIIX, 1996)\n", "QEMU",
          "Standard PC (i440FX + PIIX, 1996)" },
        { "product only", nullptr, "Some Board\n", "", "Some Board" },
        { "unreadable", nullptr, nullptr, "", "" },
        { "blank", "  \n", "\n", "", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Clears the previous row's files, then recreates the folder so that "unreadable" means
        // missing files in an existing folder.
        sources.dmiFolder.deleteRecursively();
        sources.dmiFolder.createDirectory();
        write (sources.dmiFolder.getChildFile ("sys_vendor"), c.vendor);
        write (sources.dmiFolder.getChildFile ("product_name"), c.product);

        EXPECT_EQ (facts::machineVendor (sources), juce::String (c.expectedVendor));
        EXPECT_EQ (facts::machineProduct (sources), juce::String (c.expectedProduct));
    }
}

TEST (PlatformFacts, LanguageLineGivesTheLocalesCodes)
{
    struct Case
    {
        const char* lang;
        const char* lcAll;
        const char* lcMessages;
        const char* language; // LANGUAGE, the preferred list
        const char* expected;
    };
    // LC_ALL beats LC_MESSAGES, which beats LANG, and an empty variable counts as unset. LANGUAGE
    // changes just the display part, through its first non-empty entry: "::sv" gives sv while the
    // codes stay de / AT. It is ignored when the locale is C. A value with a line feed becomes
    // "unknown", so it cannot add a line to the report.
    const Case cases[] = {
        { "de_DE.UTF-8", nullptr, nullptr, nullptr, "Language: de / DE (display de-DE)" },
        { "en_US.UTF-8", nullptr, nullptr, nullptr, "Language: en / US (display en-US)" },
        { "C.UTF-8", nullptr, nullptr, nullptr, "Language: C / none (display C)" },
        { "POSIX", nullptr, nullptr, nullptr, "Language: C / none (display C)" },
        { nullptr, nullptr, nullptr, nullptr, "Language: C / none (display C)" },
        { "", nullptr, nullptr, nullptr, "Language: C / none (display C)" },
        { "de_DE.UTF-8", "fr_CA.UTF-8", "it_IT.UTF-8", nullptr, "Language: fr / CA (display fr-CA)" },
        { "de_DE.UTF-8", nullptr, "it_IT.UTF-8", nullptr, "Language: it / IT (display it-IT)" },
        { "de_DE.UTF-8", "", nullptr, nullptr, "Language: de / DE (display de-DE)" },
        { "de_DE.UTF-8", nullptr, nullptr, "pt_BR:pt:en", "Language: de / DE (display pt-BR)" },
        { "de_AT.UTF-8@euro", nullptr, nullptr, "::sv", "Language: de / AT (display sv)" },
        { "C.UTF-8", nullptr, nullptr, "de_DE", "Language: C / none (display C)" },
        { "eo.UTF-8", nullptr, nullptr, nullptr, "Language: eo / none (display eo)" },
        { "es_419.UTF-8", nullptr, nullptr, nullptr, "Language: es / 419 (display es-419)" },
        { "EN_gb", nullptr, nullptr, nullptr, "Language: en / GB (display en-GB)" },
        { "de_DE\nforged line", nullptr, nullptr, nullptr, "Language: unknown / none (display unknown)" },
    };

    // One processor serves all rows and is built before their variables are set, so the report has
    // to read the language when it is made, not at construction.
    const qvtest::TempHome home;
    NimbraVeskMiniProcessor processor;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "LANG=" << (c.lang ? c.lang : "(unset)")
                                         << " LC_ALL=" << (c.lcAll ? c.lcAll : "(unset)")
                                         << " LC_MESSAGES=" << (c.lcMessages ? c.lcMessages : "(unset)")
                                         << " LANGUAGE=" << (c.language ? c.language : "(unset)"));
        const ScopedEnv lang ("LANG", c.lang), lcAll ("LC_ALL", c.lcAll), lcMessages ("LC_MESSAGES", c.lcMessages),
            language ("LANGUAGE", c.language);

        EXPECT_EQ ("Language: " + qv::platform::languageCode() + " / " + qv::platform::countryCode() + " (display "
                       + qv::platform::preferredLanguage() + ")",
                   juce::String (c.expected));

        // contains() compares whole lines, so extra text before or after the expected words fails
        // too.
        juce::StringArray report;
        report.addTokens (processor.diagnostics.buildReport (processor, {}), "\n", "");
        EXPECT_TRUE (report.contains (c.expected));
    }
}
} // namespace
