/*
 * Plays a 220 Hz sine through a newly loaded plugin in 256-sample blocks and judges the output by
 * its peak, its finiteness and its first silent sample. Parameters are set by name before or
 * between calls to process, and the test holds the sample position, so successive calls continue
 * one unbroken sine and a phase jump can't disturb the result.
 */
#include <gtest/gtest.h>

#include "HostedPlugin.h"

#include <cmath>

using hosttest::Format;
using hosttest::HostedPlugin;

// The whole chain as a host drives it, through the built binaries: every stage order with both
// drive models stays finite and held near the ceiling, and an order change fades through silence.
namespace
{
class HostedChain : public ::testing::TestWithParam<Format>
{
};

juce::AudioProcessorParameter* byName (HostedPlugin& plugin, const juce::String& name)
{
    for (auto* p : plugin.instance->getParameters())
        if (p->getName (100) == name)
            return p;
    return nullptr;
}

// Sets a choice of `count` entries, or a float of range 0..1, by its normalised value.
void setNormalised (HostedPlugin& plugin, const juce::String& name, float normalised)
{
    auto* p = byName (plugin, name);
    // A failed assertion returns from this helper only: the test is marked failed, but its body
    // carries on.
    ASSERT_NE (p, nullptr) << name;
    p->setValueNotifyingHost (normalised);
}

struct Run
{
    float peak = 0.0f;
    // Counted from the start of one process call, not from the running position; -1 means no
    // silence was found.
    int firstSilent = -1;
    bool finite = true;
};

Run process (HostedPlugin& plugin, int blocks, int64_t& position, float level)
{
    Run run;
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        for (int i = 0; i < 256; ++i, ++position)
        {
            const float s = level * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * (double) position / 48000.0);
            buffer.setSample (0, i, s);
            buffer.setSample (1, i, s);
        }
        plugin.instance->processBlock (buffer, midi);
        for (int i = 0; i < 256; ++i)
        {
            const float l = buffer.getSample (0, i), r = buffer.getSample (1, i);
            run.finite = run.finite && std::isfinite (l) && std::isfinite (r);
            // A NaN loses every comparison in std::max and would leave the peak unchanged, which
            // is why finite is tracked separately.
            run.peak = std::max ({ run.peak, std::abs (l), std::abs (r) });
            if (run.firstSilent < 0 && l == 0.0f && r == 0.0f)
                run.firstSilent = b * 256 + i;
        }
    }
    return run;
}
} // namespace

TEST_P (HostedChain, EveryOrderAndModeIsFiniteAndHeld)
{
    for (int order = 0; order < 6; ++order)
        for (int tube = 0; tube < 2; ++tube)
        {
            HostedPlugin plugin (GetParam(), 48000.0, 256);
            ASSERT_NE (plugin.instance, nullptr) << plugin.error;
            // Six choices spread evenly over 0..1: order 3 becomes 3 / 5 = 0.6.
            setNormalised (plugin, "Character Order", (float) order / 5.0f);
            setNormalised (plugin, "Drive Mode", (float) tube);
            setNormalised (plugin, "Nimbra", 1.0f);
            setNormalised (plugin, "Derez", 0.5f);
            setNormalised (plugin, "Drive", 1.0f);

            int64_t position = 0;
            process (plugin, 8, position, 1.0f); // the onset
            const auto held = process (plugin, 40, position, 1.0f);
            EXPECT_TRUE (held.finite) << "order " << order << " tube " << tube;
            EXPECT_LE (held.peak, 1.3f) << "order " << order << " tube " << tube;
            // The lower bound keeps a plugin that outputs nothing from passing as held.
            EXPECT_GT (held.peak, 0.05f) << "order " << order << " tube " << tube;
        }
}

TEST_P (HostedChain, OrderChangeFadesThroughSilence)
{
    HostedPlugin plugin (GetParam(), 48000.0, 256);
    ASSERT_NE (plugin.instance, nullptr) << plugin.error;
    // The search is for exact zeros, which any added noise would hide.
    setNormalised (plugin, "Hiss", 0.0f);
    int64_t position = 0;
    process (plugin, 40, position, 0.5f);

    setNormalised (plugin, "Character Order", 1.0f);
    const auto change = process (plugin, 40, position, 0.5f);
    // Without this check, the -1 for no silence would pass the upper limit below.
    ASSERT_GE (change.firstSilent, 0);
    // 25 ms at 48000 Hz is 1200 samples; the other 256 allow one block of delay.
    EXPECT_LE (change.firstSilent, 1200 + 256) << "silence within 25 ms of the change";
    EXPECT_TRUE (change.finite);
    const auto after = process (plugin, 8, position, 0.5f);
    EXPECT_GT (after.peak, 0.05f) << "and sound again with the new order";
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedChain, ::testing::Values (Format::vst3, Format::lv2),
                          [] (const auto& info) { return std::string (hosttest::formatName (info.param)); });
