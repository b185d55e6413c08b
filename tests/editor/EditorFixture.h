#pragma once

#include <gtest/gtest.h>

#include "editor/DisplayAvailable.h"
#include "editor/NimbraVeskMiniEditor.h"
#include "webview/RecordingBackend.h"
#include "processor/NimbraVeskMiniProcessor.h"

#include <memory>

// An editor on a real processor, with a recording engine standing in for the page.
class EditorFixture : public ::testing::Test
{
protected:
    void TearDown() override
    {
        if (editor != nullptr && editor->isOnDesktop())
            editor->removeFromDesktop();
        editor.reset();
    }

    NimbraVeskMiniEditor& open()
    {
        editor = std::make_unique<NimbraVeskMiniEditor> (*processor);
        page = engines.latest();
        return *editor;
    }

    // Puts the editor in a window of its own, as a host does.
    void showOnScreen()
    {
        editor->addToDesktop (juce::ComponentPeer::windowIsResizable);
        editor->setVisible (true);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100); // let the server map the window
    }

    void send (const juce::String& eventId, const juce::var& payload = {}) { page->sendFromPage (eventId, payload); }

    juce::StringArray log() const { return processor->diagnostics.copyLines(); }

    // The logged messages (without their time stamps) that begin with `prefix`.
    juce::StringArray logged (const juce::String& prefix) const
    {
        juce::StringArray found;
        for (const auto& line : log())
        {
            const auto message = line.fromFirstOccurrenceOf ("  ", false, false);
            if (message.startsWith (prefix))
                found.add (message);
        }
        return found;
    }

    static juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
    {
        auto* o = new juce::DynamicObject();
        for (const auto& [key, value] : properties)
            o->setProperty (key, value);
        return juce::var (o);
    }

    nimbravesk::webview::RecordingBackend::Scope engines;
    std::unique_ptr<NimbraVeskMiniProcessor> processor = std::make_unique<NimbraVeskMiniProcessor>();
    std::unique_ptr<NimbraVeskMiniEditor> editor;
    nimbravesk::webview::RecordingBackend* page = nullptr;
};

// Lets failed expectations print JUCE strings as text.
namespace juce
{
inline void PrintTo (const String& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
} // namespace juce
