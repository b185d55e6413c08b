#include <gtest/gtest.h>

#include "../support/FreshHome.h"
#include "../support/RunToEnd.h"
#include "HostedPlugin.h"

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <string>

#include <sys/resource.h>

using hosttest::Format;
using hosttest::HostedPlugin;

// A host process whose file-size limit (RLIMIT_FSIZE) lies below the size the shared log has
// reached: a write past the limit raises SIGXFSZ, which ends a host that keeps the signal's
// default action. The host (a child of this test binary) loads the built plug-in, plays and
// closes it; it must live, and the log must stay as it was.
namespace
{
constexpr const char* kHomeVariable = "NIMBRA_LIMITED_HOST_HOME";
constexpr const char* kFormatVariable = "NIMBRA_LIMITED_HOST_FORMAT";
constexpr rlim_t kLimit = 30000;

class HostedFileSizeLimit : public ::testing::TestWithParam<Format>
{
};
} // namespace

TEST_P (HostedFileSizeLimit, TheHostLivesAndTheLogStaysAsItWas)
{
    char pattern[] = "/tmp/nimbra-limited-host-XXXXXX";
    ASSERT_NE (::mkdtemp (pattern), nullptr);
    const juce::File folder (juce::String{ pattern });
    const juce::ScopeGuard removeFolder{ [&] { folder.deleteRecursively(); } };
    const auto log = folder.getChildFile (".config/Mirel Tarn/THE NIMBRA/diagnostics.log");
    ASSERT_TRUE (log.getParentDirectory().createDirectory());
    juce::String lines;
    for (int i = 0; lines.length() < 40000; ++i)
        lines << "2026-12-17 10:00:00.000  s=0123abcd #1  an earlier line " << i << "\n";
    const auto bytes = lines.toStdString();
    ASSERT_TRUE (log.replaceWithData (bytes.data(), bytes.size()));

    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    std::string output;
    const auto ending = testsupport::runToEnd (
        { self.toStdString(), "--gtest_also_run_disabled_tests", "--gtest_filter=HostedFileSizeLimit.DISABLED_Host" },
        { std::string (kHomeVariable) + "=" + folder.getFullPathName().toStdString(),
          std::string (kFormatVariable) + "=" + hosttest::formatName (GetParam()) },
        output);

    EXPECT_EQ (ending, "exit 0") << output;
    EXPECT_NE (output.find ("[  PASSED  ] 1 test"), std::string::npos) << output;
    juce::MemoryBlock after;
    ASSERT_TRUE (log.loadFileAsData (after));
    EXPECT_TRUE (after.toString() == lines)
        << "the log changed under the limit: " << bytes.size() << " bytes before, " << after.getSize() << " after";
}

TEST (HostedFileSizeLimit, DISABLED_Host)
{
    const char* folder = std::getenv (kHomeVariable);
    const char* format = std::getenv (kFormatVariable);
    ASSERT_NE (folder, nullptr);
    ASSERT_NE (format, nullptr);
    testsupport::pointHomeAt (folder);

    std::signal (SIGXFSZ, SIG_DFL);
    rlimit limit{};
    ASSERT_EQ (::getrlimit (RLIMIT_FSIZE, &limit), 0);
    limit.rlim_cur = kLimit;
    ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &limit), 0);

    {
        HostedPlugin plugin (std::string (format) == "VST3" ? Format::vst3 : Format::lv2);
        ASSERT_NE (plugin.instance, nullptr) << plugin.error;

        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        for (int block = 0; block < 20; ++block)
        {
            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (channel, i, 0.25f * std::sin (0.05f * (float) (block * 512 + i)));
            plugin.instance->processBlock (buffer, midi);
        }
        // Lines the plug-in logs from here on: a state load and a release.
        juce::MemoryBlock state;
        plugin.instance->getStateInformation (state);
        plugin.instance->setStateInformation (state.getData(), (int) state.getSize());
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedFileSizeLimit, ::testing::Values (Format::vst3, Format::lv2),
                          [] (const auto& info) { return std::string (hosttest::formatName (info.param)); });
