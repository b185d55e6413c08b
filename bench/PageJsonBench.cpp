// What one page message costs the message thread to read, for the messages a hostile page
// would build to cost the most within the parser's limits, next to a typical one.

#include <benchmark/benchmark.h>

#include "webview/PageJson.h"

#include <string>

namespace
{
std::string typicalMessage()
{
    return R"js({"eventId":"qvBugReport","payload":{"page":{"userAgent":"Mozilla/5.0 (X11; Linux x86_64)","dpr":1.25,)js"
           R"js("viewport":"336 x 431","uptimeMs":123456,"panel":"about","errors":["TypeError: x is undefined"]}}})js";
}

// The longest text the channel carries.
std::string longString() { return R"({"eventId":"m","payload":")" + std::string ((1u << 20) - 40, 'x') + "\"}"; }

// As many member names as allowed (the message's own two included), each new to JUCE's string pool.
std::string distinctNames (int round)
{
    std::string text = R"({"eventId":"m","payload":{)";
    for (int i = 0; i < 1022; ++i)
        text += (i > 0 ? ",\"" : "\"") + std::to_string (i * 7919) + "-name-" + std::to_string (round) + "\":0";
    return text + "}}";
}

// As many values as allowed, each an empty array (one allocation apiece).
std::string manyContainers()
{
    std::string text = R"({"eventId":"m","payload":[)";
    for (int i = 0; i < 16380; ++i)
        text += i > 0 ? ",[]" : "[]";
    return text + "]}";
}

// As many numbers as allowed, each as long as allowed.
std::string manyNumbers()
{
    std::string text = R"({"eventId":"m","payload":[)";
    for (int i = 0; i < 16380; ++i)
        text += (i > 0 ? "," : "") + std::string ("-1.2345678901234567890123456789012e-300");
    return text + "]}";
}

void readPageMessage (benchmark::State& state, std::string text)
{
    for (auto _ : state)
    {
        auto value = nimbravesk::webview::parsePageJson (text);
        if (!value.has_value())
            state.SkipWithError ("the message was refused");
        benchmark::DoNotOptimize (value);
    }
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) text.size());
}

// Names already pooled cost a look-up; new ones an insertion into the pool's sorted array.
void readNewMemberNames (benchmark::State& state)
{
    int round = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        const auto text = distinctNames (round++);
        state.ResumeTiming();
        auto value = nimbravesk::webview::parsePageJson (text);
        if (!value.has_value())
            state.SkipWithError ("the message was refused");
        benchmark::DoNotOptimize (value);
    }
}

BENCHMARK (readNewMemberNames)->Name ("PageJson/1022NewMemberNames")->Unit (benchmark::kMillisecond)->Iterations (40);
BENCHMARK_CAPTURE (readPageMessage, typical, typicalMessage())->Name ("PageJson/typical");
BENCHMARK_CAPTURE (readPageMessage, longString, longString())->Name ("PageJson/1MiBString")->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (readPageMessage, manyContainers, manyContainers())->Name ("PageJson/16380EmptyArrays")->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (readPageMessage, manyNumbers, manyNumbers())->Name ("PageJson/16380LongNumbers")->Unit (benchmark::kMillisecond);
} // namespace
