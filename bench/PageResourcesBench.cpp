// What serving one file of the page's archive costs the message thread (the editor's resource
// provider, which inflates the entry afresh at every request), for each entry of the archive.

#include <benchmark/benchmark.h>

#include "editor/PageResources.h"

#if NIMBRA_HAS_WEBUI_ARCHIVE
#include "WebUIBinaryData.h"
#endif

namespace
{
void serveEntry (benchmark::State& state, const juce::String& path)
{
    std::size_t bytes = 0;
    for (auto _ : state)
    {
        auto resource = nimbravesk::resources::resourceProvider (path);
        bytes = resource.has_value() ? resource->data.size() : 0;
        benchmark::DoNotOptimize (resource);
    }
    state.SetBytesProcessed ((std::int64_t) (bytes * (std::size_t) state.iterations()));
    state.counters["bytes"] = (double) bytes;
}

const bool registered = []
{
#if NIMBRA_HAS_WEBUI_ARCHIVE
    juce::MemoryInputStream in (WebUIBinaryData::webui_zip, (size_t) WebUIBinaryData::webui_zipSize, false);
    juce::ZipFile zip (in);
    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        const auto name = zip.getEntry (i)->filename;
        if (!name.endsWith ("/"))
            benchmark::RegisterBenchmark (("PageResources/" + name).toRawUTF8(), serveEntry, "/" + name)
                ->Unit (benchmark::kMillisecond);
    }
#endif
    return true;
}();
} // namespace
