#include "editor/ExternalLinks.h"

#include "editor/DetachedLaunch.h"

#include <cstring>

namespace nimbravesk::links
{
namespace
{
std::function<void (const juce::String&)>& installedOpener()
{
    static std::function<void (const juce::String&)> opener;
    return opener;
}

bool startsWithBytes (const char* text, const char* prefix)
{
    return std::strncmp (text, prefix, std::strlen (prefix)) == 0;
}
} // namespace

bool isAcceptedExternalUrl (const juce::String& url)
{
    const auto* bytes = url.toRawUTF8();
    return startsWithBytes (bytes, NIMBRA_MAKER_HOME_PAGE) || startsWithBytes (bytes, NIMBRA_MAKER_HOME_PAGE_WWW);
}

void openInDefaultBrowser (const juce::String& url)
{
    if (auto& opener = installedOpener())
    {
        opener (url);
        return;
    }

#if JUCE_LINUX || JUCE_BSD
    // JUCE's launchInDefaultBrowser would pass the address to /bin/sh inside a quoted command
    // line, where quotes, $(...) and backticks in it run commands.
    for (const auto* program : { "xdg-open", "x-www-browser" })
        if (launch::startDetached (program, { url }))
            return;
#else
    juce::URL (url).launchInDefaultBrowser();
#endif
}

void setUrlOpener (std::function<void (const juce::String&)> opener)
{
    installedOpener() = std::move (opener);
}
} // namespace nimbravesk::links
