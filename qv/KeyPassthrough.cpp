#include "qv/KeyPassthrough.h"

#include "webview/WebBrowserComponent.h"

namespace qv
{
namespace keyPassthrough
{
std::array<Page, kMaxPages> pages {};
std::atomic<uint32_t> keysToHost { 0 };
std::atomic<uint32_t> keysToPage { 0 };

bool isPassthroughHost (juce::PluginHostType::HostType type)
{
    using H = juce::PluginHostType;
    switch (type)
    {
        case H::AppleGarageBand:
        case H::AppleLogic:
        case H::AppleMainStage:
        case H::SteinbergCubase4:
        case H::SteinbergCubase5:
        case H::SteinbergCubase5Bridged:
        case H::SteinbergCubase6:
        case H::SteinbergCubase7:
        case H::SteinbergCubase8:
        case H::SteinbergCubase8_5:
        case H::SteinbergCubase9:
        case H::SteinbergCubase9_5:
        case H::SteinbergCubase10:
        case H::SteinbergCubase10_5:
        case H::SteinbergCubaseGeneric:
        case H::SteinbergNuendo3:
        case H::SteinbergNuendo4:
        case H::SteinbergNuendo5:
        case H::SteinbergNuendoGeneric:
            return true;
        default:
            return false;
    }
}

bool isPassthroughHost()
{
    return isPassthroughHost (juce::PluginHostType().type);
}

juce::Component* findNativeView (juce::Component& editor)
{
    for (auto* c = &editor; c != nullptr; c = c->getParentComponent())
        if (c->isOnDesktop())
            return c->getPeer() != nullptr ? c : nullptr;
    return nullptr;
}

juce::Component* findWebView (juce::Component* view)
{
    if (view == nullptr)
        return nullptr;
    if (dynamic_cast<nimbravesk::webview::WebBrowserComponent*> (view) != nullptr)
        return view;
    for (auto* child : view->getChildren())
        if (auto* found = findWebView (child))
            return found;
    return nullptr;
}
} // namespace keyPassthrough

void setPageWantsKeys (juce::Component& editor, bool wants)
{
    auto* webView = keyPassthrough::findWebView (keyPassthrough::findNativeView (editor));

    keyPassthrough::Page* entry = nullptr;
    for (auto& page : keyPassthrough::pages)
        if (page.owner == &editor)
        {
            entry = &page;
            break;
        }
    if (entry == nullptr)
        for (auto& page : keyPassthrough::pages)
            if (page.owner == nullptr)
            {
                entry = &page;
                break;
            }
    if (entry == nullptr)
        return; // table full

    *entry = { &editor, webView, wants };

    // Keys go to the window under the pointer, so the page's text entry is only sure to get them
    // while the page holds the keyboard; a click may have handed it back already.
    if (wants)
        if (auto* browser = dynamic_cast<nimbravesk::webview::WebBrowserComponent*> (webView))
            browser->takeKeyboardFocusForPage();
}

void releaseKeyboardFocusToHost (juce::Component& editor, bool)
{
    auto* window = keyPassthrough::findNativeView (editor);
    if (window == nullptr)
        return;

    // No key methods to replace here: the page's engine lets go of the keyboard, and the plug-in
    // window stops holding it, so keys reach the host again.
    if (auto* webView = dynamic_cast<nimbravesk::webview::WebBrowserComponent*> (keyPassthrough::findWebView (window)))
        webView->releaseKeyboardFocusToHost();

    if (auto* focused = juce::Component::getCurrentlyFocusedComponent())
        if (focused == window || window->isParentOf (focused))
            focused->giveAwayKeyboardFocus();
}

void forgetPage (juce::Component& editor)
{
    for (auto& page : keyPassthrough::pages)
        if (page.owner == &editor)
            page = {};
}
} // namespace qv
