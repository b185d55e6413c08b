#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>

#include "../tests/support/FreshHome.h"

int main (int argc, char** argv)
{
    // The processor writes a diagnostics log: keep it away from the user's own.
    const testsupport::FreshHomeFolder home ("nimbra-bench");
    const juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
