#include "webview/WebViewBackend.h"

#if JUCE_LINUX
 #include "webview/linux/WebKitBackend.h"
#endif

namespace nimbravesk::webview
{
namespace
{
// Until a platform engine is linked in, a browser shows nothing; the protocol around it
// still runs, so the editor and its page bridge work, only without a picture.
class NoEngineBackend final : public WebViewBackend
{
public:
    void goToURL (const juce::String&) override {}
    void emitToPage (const juce::String&, const juce::String&) override {}
};

BackendFactory& installedFactory()
{
    static BackendFactory factory;
    return factory;
}
} // namespace

std::unique_ptr<WebViewBackend> createBackend (const WebViewBackend::Setup& setup, WebViewBackend::Client& client)
{
    if (auto& factory = installedFactory())
        if (auto backend = factory (setup, client))
            return backend;

   #if JUCE_LINUX
    if (auto backend = linuxengine::createPlatformBackend (setup, client))
        return backend;
   #endif

    return std::make_unique<NoEngineBackend>();
}

void setBackendFactory (BackendFactory factory)
{
    installedFactory() = std::move (factory);
}
} // namespace nimbravesk::webview
