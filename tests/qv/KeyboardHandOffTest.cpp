/*
 * Checks two parts of the plug-in's keyboard handling: how the embedded browser component treats
 * keys and tracks its lifetime, and the process-wide table that records, for each editor, whether
 * its page wants the keyboard. RecordingBackend takes the place of a real web engine and counts
 * the keyboard takes and releases asked of it. Because the table outlives each test, whoever adds
 * an entry must call forgetPage before the editor dies. The table test starts by requiring that
 * every slot is free.
 */
#include <gtest/gtest.h>

#include "editor/DisplayAvailable.h"
#include "webview/RecordingBackend.h"
#include "qv/KeyPassthrough.h"
#include "qv/SafeWebBrowser.h"

#include <memory>
#include <vector>

using nimbravesk::webview::RecordingBackend;

namespace
{
// A stand-in editor: a window-able component holding the web view the way the editor does.
struct FakeEditor : juce::Component
{
    FakeEditor()
    {
        browser = std::make_unique<qv::SafeWebBrowser> (qv::SafeWebBrowser::Options {}, std::make_shared<qv::SafeWebBrowser::Self>());
        addAndMakeVisible (*browser);
        addAndMakeVisible (field);
        // JUCE gives focus only to components that want it, so the grab in the on-screen test
        // depends on this.
        field.setWantsKeyboardFocus (true);
        setSize (200, 100);
    }
    // The destructor body runs before the members are destroyed, so the table entry is gone while
    // the browser it may point to still exists.
    ~FakeEditor() override { qv::forgetPage (*this); }

    std::unique_ptr<qv::SafeWebBrowser> browser;
    juce::Component field;
};

// Matches by address: 0 means the editor was dropped or forgotten, and more than 1 would mean a
// repeated report had added a second entry.
int entriesOf (const juce::Component& editor)
{
    int n = 0;
    for (const auto& page : qv::keyPassthrough::pages)
        n += page.owner == &editor ? 1 : 0;
    return n;
}
} // namespace

TEST (SafeWebBrowser, UsesUpOnlyABareEscape)
{
    qv::SafeWebBrowser browser ({}, nullptr);
    using K = juce::KeyPress;
    using M = juce::ModifierKeys;

    // In JUCE, returning true from keyPressed consumes the key and false lets it travel on to the
    // parent components. Each modifier is tried alone, so ignoring any one of them would fail a
    // row.
    const struct { K key; bool usedUp; } cases[] = {
        { K (K::escapeKey), true },
        { K (K::escapeKey, M::shiftModifier, 0), false },
        { K (K::escapeKey, M::ctrlModifier, 0), false },
        { K (K::escapeKey, M::altModifier, 0), false },
        { K (K::spaceKey), false },
        { K ('a'), false },
        { K (K::returnKey), false },
        { K (K::tabKey), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (browser.keyPressed (c.key), c.usedUp) << c.key.getTextDescription();

    // JUCE defines its key codes per platform, so the value is pinned here.
    EXPECT_EQ (K::escapeKey, 0x1b);
    EXPECT_FALSE (browser.getWantsKeyboardFocus());
    EXPECT_FALSE (browser.getMouseClickGrabsKeyboardFocus());
}

TEST (SafeWebBrowser, SelfPointsBackWhileTheBrowserLivesAndOptionsPassUnchanged)
{
    RecordingBackend::Scope engines;
    auto self = std::make_shared<qv::SafeWebBrowser::Self>();
    // The listener holds this by reference, so it must outlive the browser.
    int heard = 0;
    const auto options = qv::SafeWebBrowser::Options {}.withNativeIntegrationEnabled().withEventListener ("x", [&] (const juce::var&) { ++heard; });
    const auto passed = qv::SafeWebBrowser::withMirelTarnDefaults (options, self);
    EXPECT_TRUE (passed.getNativeIntegrationsEnabled());
    EXPECT_EQ (passed.getEventListeners().size(), 1u);

    {
        qv::SafeWebBrowser browser (passed, self);
        EXPECT_EQ (self->owner, &browser);
        engines.latest()->sendFromPage ("x", {});
        EXPECT_EQ (heard, 1);
    }
    // The test's own shared pointer keeps Self alive past the browser, so a late holder finds null
    // instead of a dangling address.
    EXPECT_EQ (self->owner, nullptr);
}

TEST (KeyPassthrough, HostListHoldsTheAppleAndSteinbergHostsOnly)
{
    using H = juce::PluginHostType;
    for (auto type : { H::AppleGarageBand, H::AppleLogic, H::AppleMainStage, H::SteinbergCubase4, H::SteinbergCubase5Bridged,
                       H::SteinbergCubase10_5, H::SteinbergCubaseGeneric, H::SteinbergNuendo3, H::SteinbergNuendoGeneric })
        EXPECT_TRUE (qv::keyPassthrough::isPassthroughHost (type)) << (int) type;
    // The last two share a maker with hosts on the list, so matching by maker instead of by host
    // type would fail here.
    for (auto type : { H::UnknownHost, H::Reaper, H::AbletonLive10, H::BitwigStudio, H::AvidProTools, H::Ardour,
                       H::SteinbergWavelab7, H::AppleInfoHelper })
        EXPECT_FALSE (qv::keyPassthrough::isPassthroughHost (type)) << (int) type;
    EXPECT_FALSE (qv::keyPassthrough::isPassthroughHost()); // a test binary is no such host
}

TEST (KeyPassthrough, WishesAreRecordedPerEditorUntilTheTableIsFull)
{
    // The table stores addresses; holding each component by pointer keeps them fixed while the
    // vector grows.
    std::vector<std::unique_ptr<juce::Component>> editors;
    int freeBefore = 0;
    for (const auto& page : qv::keyPassthrough::pages)
        freeBefore += page.owner == nullptr ? 1 : 0;
    // The checks below expect editor i in slot i, which holds only if filling starts from an empty
    // table.
    ASSERT_EQ (freeBefore, qv::keyPassthrough::kMaxPages);

    for (int i = 0; i < qv::keyPassthrough::kMaxPages + 1; ++i)
    {
        editors.push_back (std::make_unique<juce::Component>());
        qv::setPageWantsKeys (*editors.back(), i % 2 == 0);
    }

    for (int i = 0; i < qv::keyPassthrough::kMaxPages; ++i)
    {
        EXPECT_EQ (qv::keyPassthrough::pages[(size_t) i].owner, editors[(size_t) i].get());
        EXPECT_EQ (qv::keyPassthrough::pages[(size_t) i].webView, nullptr); // no window yet
        EXPECT_EQ (qv::keyPassthrough::pages[(size_t) i].wantsKeys, i % 2 == 0);
    }
    EXPECT_EQ (entriesOf (*editors.back()), 0); // the 65th editor's wish is dropped

    // A second report updates the editor's own entry; a freed entry is taken by the next one.
    qv::setPageWantsKeys (*editors[3], true);
    EXPECT_EQ (entriesOf (*editors[3]), 1);
    // Editor 3 first reported false (3 % 2 is 1), so true shows that its entry was overwritten.
    EXPECT_TRUE (qv::keyPassthrough::pages[3].wantsKeys);

    qv::forgetPage (*editors[5]);
    EXPECT_EQ (qv::keyPassthrough::pages[5].owner, nullptr);
    EXPECT_FALSE (qv::keyPassthrough::pages[5].wantsKeys);
    qv::setPageWantsKeys (*editors.back(), true);
    // All other slots are taken, so slot 5 is the only place this editor can go.
    EXPECT_EQ (qv::keyPassthrough::pages[5].owner, editors.back().get());

    // Editor 5 has no entry by now, so forgetPage must also accept an editor that isn't listed.
    for (auto& editor : editors)
        qv::forgetPage (*editor);
}

TEST (KeyPassthrough, OnScreenTheEntryNamesTheEditorsWebViewAndReleaseDropsTheKeyboard)
{
    NIMBRA_REQUIRE_DISPLAY();
    RecordingBackend::Scope engines;
    FakeEditor editor;
    // Non-owning: the engine belongs to the browser FakeEditor has just built, so this must be
    // fetched after the editor is constructed.
    auto* engine = engines.latest();

    // Off screen: no web view is found and a release does nothing.
    EXPECT_EQ (qv::keyPassthrough::findNativeView (editor), nullptr);
    qv::releaseKeyboardFocusToHost (editor);
    EXPECT_EQ (engine->keyboardReleases, 0);

    editor.addToDesktop (0);
    editor.setVisible (true);
    EXPECT_EQ (qv::keyPassthrough::findNativeView (editor), &editor);
    EXPECT_EQ (qv::keyPassthrough::findWebView (&editor), editor.browser.get());

    qv::setPageWantsKeys (editor, true);
    EXPECT_EQ (engine->keyboardTakes, 1); // a text entry of the page gets the keyboard
    ASSERT_EQ (entriesOf (editor), 1);
    for (const auto& page : qv::keyPassthrough::pages)
        if (page.owner == &editor)
        {
            // Filled in because the editor now has a window; the windowless editors of the table
            // test kept null here.
            EXPECT_EQ (page.webView, editor.browser.get());
            EXPECT_TRUE (page.wantsKeys);
        }

    qv::setPageWantsKeys (editor, false);
    // Withdrawing the wish must not take the keyboard again, so the count stays at 1.
    EXPECT_EQ (engine->keyboardTakes, 1);

    // Focus sits on a JUCE component beside the browser, so the release must clear JUCE's own
    // focus as well as the engine's.
    ASSERT_TRUE (grabKeyboardFocusOnScreen (editor.field));
    qv::releaseKeyboardFocusToHost (editor, true);
    EXPECT_EQ (engine->keyboardReleases, 1);
    EXPECT_FALSE (editor.field.hasKeyboardFocus (false));

    editor.removeFromDesktop();
}
