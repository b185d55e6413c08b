#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <string>
#include <utility>
#include <vector>

// What the side-by-side comparison runs: our plug-in in both of its formats at the defaults and in
// the worst case, Debian's LV2 peers for the same jobs, at 512-frame blocks and (for the pair that
// is compared there) at 16-frame and 1-frame blocks.
namespace peers
{
enum class Format
{
    lv2,
    vst3
};

inline const char* formatName (Format format) { return format == Format::vst3 ? "VST3" : "LV2"; }

enum class Role
{
    oursDefaults,
    oursWorst,
    tapeSimulator,
    saturator,
    crusher,
    other
};

struct Subject
{
    std::string label;
    Format format;
    juce::String identifier; // LV2 URI or VST3 bundle path
    int block;
    Role role;
    std::vector<std::pair<juce::String, juce::String>> settings; // parameter name, value as text
    bool measureInstances;                                       // memory and creation time per instance
};

constexpr int kLargeBlock = 512;
constexpr int kSmallBlock = 16;
constexpr int kSingleFrame = 1;

// The chain's most expensive settings, as bench/WorstCaseSettings.h sets them on the engine.
inline std::vector<std::pair<juce::String, juce::String>> worstCaseSettings()
{
    return { { "Drive Mode", "Tube" }, { "Drive", "1" },  { "Drive Band", "BPF" }, { "Drive Slope", "12 dB/oct" },
             { "Drive Freq", "1000" }, { "Nimbra", "1" }, { "Derez", "1" } };
}

inline std::vector<Subject> subjects()
{
    const juce::String tape = "http://calf.sourceforge.net/plugins/TapeSimulator";
    std::vector<Subject> list;
    for (auto format : { Format::lv2, Format::vst3 })
    {
        const juce::String ours =
            format == Format::lv2 ? juce::String (NIMBRA_LV2_URI) : juce::String (NIMBRA_VST3_PATH);
        list.push_back ({ "THE NIMBRA, defaults", format, ours, kLargeBlock, Role::oursDefaults, {}, true });
        list.push_back (
            { "THE NIMBRA, worst case", format, ours, kLargeBlock, Role::oursWorst, worstCaseSettings(), false });
        list.push_back ({ "THE NIMBRA, defaults", format, ours, kSmallBlock, Role::oursDefaults, {}, false });
        list.push_back ({ "THE NIMBRA, defaults", format, ours, kSingleFrame, Role::oursDefaults, {}, false });
    }
    list.push_back ({ "Calf Tape Simulator", Format::lv2, tape, kLargeBlock, Role::tapeSimulator, {}, true });
    list.push_back ({ "Calf Tape Simulator", Format::lv2, tape, kSmallBlock, Role::tapeSimulator, {}, false });
    list.push_back ({ "Calf Tape Simulator", Format::lv2, tape, kSingleFrame, Role::tapeSimulator, {}, false });
    list.push_back ({ "Calf Saturator",
                      Format::lv2,
                      "http://calf.sourceforge.net/plugins/Saturator",
                      kLargeBlock,
                      Role::saturator,
                      {},
                      true });
    list.push_back ({ "Calf Crusher",
                      Format::lv2,
                      "http://calf.sourceforge.net/plugins/Crusher",
                      kLargeBlock,
                      Role::crusher,
                      {},
                      true });
    list.push_back (
        { "mda Degrade", Format::lv2, "http://drobilla.net/plugins/mda/Degrade", kLargeBlock, Role::other, {}, true });
    return list;
}
} // namespace peers
