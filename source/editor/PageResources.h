#pragma once

#include "webview/WebViewOptions.h"

#include <memory>
#include <mutex>
#include <optional>

// Serving the editor's page from the archive compiled into the plug-in. Nothing here reads the
// file system: a request can only ever name an entry of the archive.
namespace nimbravesk::resources
{
// MIME type for an extension with its dot (".png"; case ignored), else "application/octet-stream".
juce::String mimeTypeForExtension (const juce::String& extension);

// The web view's resource provider: answers a request path ("/" for the root) from the
// compiled-in archive, shared by every editor of the process. Any thread (the web view asks from
// a thread of its own).
std::optional<webview::Resource> resourceProvider (const juce::String& path);

// The built-in page shown while the archive is missing or unreadable (UTF-8 HTML).
const juce::String& notBuiltDocument();

// A zip archive read in place from constant bytes (never copied). An unreadable archive is
// retried on every request; a readable one has its directory read once. serve() may be called
// from any thread; calls take turns.
class PageArchive
{
public:
    PageArchive (const void* data, size_t size);
    ~PageArchive();

    std::optional<webview::Resource> serve (const juce::String& path);
    bool isValid() const { return valid; }

private:
    void open();

    const void* const data;
    const size_t size;
    std::unique_ptr<juce::MemoryInputStream> stream; // declared before `zip`: the zip goes first
    std::unique_ptr<juce::ZipFile> zip;
    bool valid = false;
    std::mutex lock; // serve() from several threads: one at a time

    JUCE_DECLARE_NON_COPYABLE (PageArchive)
};
} // namespace nimbravesk::resources
