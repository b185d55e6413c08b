#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <string>

int main (int argc, char** argv)
{
    // The processor writes a diagnostics log: keep it away from the user's own.
    char pattern[] = "/tmp/nimbra-bench-XXXXXX";
    if (const char* home = ::mkdtemp (pattern))
    {
        ::setenv ("HOME", home, 1);
        ::setenv ("XDG_CONFIG_HOME", (std::string (home) + "/.config").c_str(), 1);
    }
    const juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
