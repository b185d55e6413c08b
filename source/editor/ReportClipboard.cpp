/*
 * Gives callers the system clipboard unless setReportClipboard() has installed another object,
 * whose pointer is kept here without ownership.
 */
#include "editor/ReportClipboard.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace nimbravesk::editor
{
namespace
{
class SystemReportClipboard final : public ReportClipboard
{
public:
    void write (const juce::String& text) override { juce::SystemClipboard::copyTextToClipboard (text); }
    juce::String read() override { return juce::SystemClipboard::getTextFromClipboard(); }
};

// Returns the pointer by reference so that the setter can assign through it; null selects the
// system clipboard.
ReportClipboard*& installed()
{
    static ReportClipboard* clipboard = nullptr;
    return clipboard;
}
} // namespace

ReportClipboard& reportClipboard()
{
    static SystemReportClipboard system;
    if (auto* clipboard = installed())
        return *clipboard;
    return system;
}

void setReportClipboard (ReportClipboard* clipboard)
{
    installed() = clipboard;
}
} // namespace nimbravesk::editor
