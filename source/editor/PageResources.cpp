/*
 * Turns a request path from the web view into bytes and a MIME type, taken from the zip archive
 * compiled into the plug-in. resourceProvider() passes the path to one process-wide PageArchive,
 * whose serve() opens the zip on demand under a lock, finds the entry and unpacks it into a
 * Resource of its own. While the archive cannot be opened, the index page is replaced by the
 * built-in document and other names get no resource.
 */
#include "editor/PageResources.h"

#include <map>

#if NIMBRA_HAS_WEBUI_ARCHIVE
 #include "WebUIBinaryData.h"
#endif

namespace nimbravesk::resources
{
namespace
{
// The one archive cache of the process, over the compiled-in page.
struct ZipCache
{
    static PageArchive& instance()
    {
       #if NIMBRA_HAS_WEBUI_ARCHIVE
        static PageArchive c (WebUIBinaryData::webui_zip, (size_t) WebUIBinaryData::webui_zipSize);
       #else
        // Without a compiled-in page the archive has no bytes, so it never becomes valid and
        // serve() stays in its fallback branch.
        static PageArchive c (nullptr, 0);
       #endif
        return c;
    }
};

webview::Resource makeResource (const char* bytes, size_t numBytes, const juce::String& mimeType)
{
    webview::Resource resource;
    resource.data.resize (numBytes);
    std::memcpy (resource.data.data(), bytes, numBytes);
    resource.mimeType = mimeType;
    return resource;
}
} // namespace

juce::String mimeTypeForExtension (const juce::String& extension)
{
    static const std::map<juce::String, juce::String> map {
        { ".html", "text/html; charset=utf-8" },
        { ".htm", "text/html; charset=utf-8" },
        { ".css", "text/css; charset=utf-8" },
        { ".js", "application/javascript; charset=utf-8" },
        { ".mjs", "application/javascript; charset=utf-8" },
        { ".map", "application/json; charset=utf-8" },
        { ".json", "application/json; charset=utf-8" },
        { ".svg", "image/svg+xml" },
        { ".png", "image/png" },
        { ".jpg", "image/jpeg" },
        { ".jpeg", "image/jpeg" },
        { ".gif", "image/gif" },
        { ".webp", "image/webp" },
        { ".ico", "image/x-icon" },
        { ".woff", "font/woff" },
        { ".woff2", "font/woff2" },
        { ".ttf", "font/ttf" },
        { ".otf", "font/otf" },
        { ".wasm", "application/wasm" },
        { ".txt", "text/plain; charset=utf-8" },
    };

    // The keys are lower case, so ".PNG" has to be folded to ".png" before the lookup.
    const auto found = map.find (extension.toLowerCase());
    return found != map.end() ? found->second : juce::String ("application/octet-stream");
}

std::optional<webview::Resource> resourceProvider (const juce::String& path)
{
    return ZipCache::instance().serve (path);
}

PageArchive::PageArchive (const void* dataIn, size_t sizeIn) : data (dataIn), size (dataIn != nullptr ? sizeIn : 0) {}

PageArchive::~PageArchive()
{
    // The zip reads through the stream without owning it, so it must go first; open() keeps the
    // same order.
    zip.reset();
    stream.reset();
}

void PageArchive::open()
{
    zip.reset();
    stream = std::make_unique<juce::MemoryInputStream> (data, size, false);

    auto candidate = std::make_unique<juce::ZipFile> (*stream);
    // A zip without entries counts as unreadable: valid stays false and the next request calls
    // open() again.
    if (candidate->getNumEntries() > 0)
    {
        zip = std::move (candidate);
        valid = true;
    }
}

std::optional<webview::Resource> PageArchive::serve (const juce::String& path)
{
    const std::lock_guard<std::mutex> held (lock);
    if (! valid)
        open();

    // The name is the path less one leading "/", used as it is: no decoding, no folding, no
    // "../" handling. It only ever names an entry of the archive.
    auto name = path.startsWithChar ('/') ? path.substring (1) : path;
    if (name.isEmpty())
        name = "index.html";

    if (! valid)
    {
        if (name == "index.html")
        {
            const auto& page = notBuiltDocument();
            return makeResource (page.toRawUTF8(), page.getNumBytesAsUTF8(), mimeTypeForExtension (".html"));
        }
        return std::nullopt;
    }

    // The match is case-sensitive. "/settings" has no dot, so a miss falls back to index.html; a
    // miss on "/app.js" returns nothing rather than HTML in place of a script.
    int index = zip->getIndexOfFileName (name, false);
    if (index < 0 && ! name.containsChar ('.'))
        index = zip->getIndexOfFileName ("index.html", false); // an application route: the page document
    if (index < 0)
        return std::nullopt;

    const auto* entry = zip->getEntry (index);
    std::unique_ptr<juce::InputStream> entryStream (zip->createStreamForEntry (index));
    if (entry == nullptr || entryStream == nullptr)
        return std::nullopt;

    webview::Resource resource;
    // A negative size in the zip directory becomes 0 instead of wrapping round to a huge size_t.
    const auto numBytes = (size_t) juce::jmax ((juce::int64) 0, entry->uncompressedSize);
    resource.data.assign (numBytes, std::byte { 0 });
    if (numBytes > 0)
        entryStream->read (resource.data.data(), (int) numBytes);

    // The type comes from the entry found, not from the request, so "/settings" answered by
    // index.html is sent as text/html.
    const int dot = entry->filename.lastIndexOfChar ('.');
    resource.mimeType = mimeTypeForExtension (dot >= 0 ? entry->filename.substring (dot) : juce::String());
    return resource;
}
} // namespace nimbravesk::resources
