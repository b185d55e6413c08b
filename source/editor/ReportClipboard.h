#pragma once

#include <juce_core/juce_core.h>

// Where the problem report is put for the user to paste: the system clipboard, or a stand-in
// that a test installs. Message thread.
namespace nimbravesk::editor
{
class ReportClipboard
{
public:
    virtual ~ReportClipboard() = default;
    virtual void write (const juce::String& text) = 0;
    virtual juce::String read() = 0; // empty when the clipboard holds no text
};

// The clipboard in use.
ReportClipboard& reportClipboard();

// Installs a stand-in (null restores the system clipboard). The caller keeps ownership.
void setReportClipboard (ReportClipboard* clipboard);
} // namespace nimbravesk::editor
