// A measurement, not a test: what the first monitor of a host process, or a problem report's
// reading of the log, costs when the shared log file has grown huge. Writes a log of realistic
// lines of the given size into a fresh home folder and prints the time the step took and the
// growth of the process's peak resident memory over it.
//
// Usage: log_file_cost monitor|report [MiB] (default 1200; run by scripts/log-file-cost.sh).
// Each step runs in a process of its own, so that the peak memory of one does not hide the other.

#include "qv/Diagnostics.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/resource.h>

namespace
{
long peakResidentKiB()
{
    rusage usage{};
    ::getrusage (RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Appends lines like the monitor's own (a few with multi-byte characters) until the file holds
// `bytes`, through a small buffer so that writing costs no resident memory.
bool writeLog (const juce::File& file, juce::int64 bytes)
{
    file.getParentDirectory().createDirectory();
    std::FILE* out = std::fopen (file.getFullPathName().toRawUTF8(), "ab");
    if (out == nullptr)
        return false;

    juce::int64 written = file.getSize();
    std::string chunk;
    for (long i = 0; written < bytes; ++i)
    {
        chunk += "2026-12-17 06:43:37.929  s=29674c5b #" + std::to_string (i % 7 + 1) + "  ";
        chunk += i % 5 == 0 ? "page: caf\xc3\xa9 \xe2\x82\xac " : "prepared 48000 Hz, block 512, line ";
        chunk += std::to_string (i) + "\n";
        if (chunk.size() >= (1 << 20))
        {
            written += (juce::int64) std::fwrite (chunk.data(), 1, chunk.size(), out);
            chunk.clear();
        }
    }
    written += (juce::int64) std::fwrite (chunk.data(), 1, chunk.size(), out);
    return std::fclose (out) == 0;
}

double millisecondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}
} // namespace

int main (int argc, char** argv)
{
    const std::string step = argc > 1 ? argv[1] : "";
    if (step != "monitor" && step != "report")
    {
        std::fprintf (stderr, "usage: log_file_cost monitor|report [MiB]\n");
        return 2;
    }
    const juce::int64 bytes = (argc > 2 ? std::atoll (argv[2]) : 1200) << 20;

    char pattern[] = "/tmp/nimbra-log-cost-XXXXXX";
    const char* home = ::mkdtemp (pattern);
    if (home == nullptr)
        return 1;
    ::setenv ("HOME", home, 1);
    ::setenv ("XDG_CONFIG_HOME", (std::string (home) + "/.config").c_str(), 1);

    int status = 0;
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        const auto file = qv::Diagnostics::logFileLocation();

        if (step == "monitor")
        {
            status = writeLog (file, bytes) ? 0 : 1;
            const long before = peakResidentKiB();
            const auto start = std::chrono::steady_clock::now();
            const qv::Diagnostics monitor; // the first of the process: shortens the log
            const double elapsed = millisecondsSince (start);
            std::printf ("first monitor on a log of %lld MiB: %.1f ms, peak resident +%.1f MiB, log now %lld bytes\n",
                         (long long) (bytes >> 20), elapsed, (double) (peakResidentKiB() - before) / 1024.0,
                         (long long) file.getSize());
        }
        else
        {
            const qv::Diagnostics monitor; // finds no log to shorten
            status = writeLog (file, bytes) ? 0 : 1;
            const long before = peakResidentKiB();
            const auto start = std::chrono::steady_clock::now();
            const auto sessions = monitor.earlierSessions();
            const double elapsed = millisecondsSince (start);
            std::printf ("report's log section on a log of %lld MiB: %.1f ms, peak resident +%.1f MiB, %d lines\n",
                         (long long) (bytes >> 20), elapsed, (double) (peakResidentKiB() - before) / 1024.0,
                         sessions.size());
        }
    }

    juce::File (home).deleteRecursively();
    return status;
}
