/*
 * Builds the plug-in's parameter set and translates ids into indices. The small factory functions
 * each wrap one kind of parameter, and createParameterLayout calls them one after another to fill
 * the layout handed to the framework. The id table repeats that sequence by hand, so MIDI learn,
 * controller mappings and state loading can pass plain indices around; table and layout have to be
 * edited together. Nothing here keeps changing state, so the functions can be called in any order.
 */
#include "processor/ParameterTable.h"

#include "processor/FiniteParameters.h"

#include <cmath>
#include <cstring>

namespace nimbravesk::params
{
// Entry i must be the id of the i-th add call in createParameterLayout; no check ties the two. A
// surplus entry fails to compile, but a missing one leaves a null pointer at the end, which the
// strcmp in indexFromId would then read.
const char* const kOrderedIds[kNumParameters] = {
    "mix",        "dimension",   "expanse",     "timbre",         "ascend",     "descend",
    "drive",      "nimbra",      "shimmer",     "input_gain",     "output_gain", "mod_depth",
    "mod_rate",   "diffusion",   "damping",     "hpf_freq",       "lpf_freq",   "early_mod",
    "ducking_amount", "tilt_eq", "hiss",        "saturation",     "gate",       "wow_rate",
    "wow_rnd",    "filter_path", "nimbra_path", "shimmer_path",   "derez",      "char_order",
    "drive_mode", "drive_band",  "drive_freq",  "drive_slope",
};

namespace
{
// The skew that puts `centre` at mid-travel, computed in single precision as hosts expect.
float skewForCentre (float start, float end, float centre)
{
    // JUCE raises the proportion of the range to the power of the skew, so this solves p^skew =
    // 0.5. For 0.5..5 with centre 2, p is 1.5 / 4.5 = 0.333 and the skew about 0.631. The centre
    // must lie strictly between start and end, or a logarithm becomes infinite or zero.
    return std::log (0.5f) / std::log ((centre - start) / (end - start));
}

struct FloatRow
{
    const char* id;
    const char* name;
    // Rows are filled by position, so two swapped numbers still compile. The default is in the
    // parameter's own units, not 0..1.
    float start, end, step, skew, defaultValue;
    bool automatable;
};

juce::ParameterID pid (const char* id) { return juce::ParameterID { id, 1 }; }

std::unique_ptr<juce::RangedAudioParameter> makeFloat (const FloatRow& row, const juce::String& label = {})
{
    juce::NormalisableRange<float> range (row.start, row.end, row.step, row.skew);
    auto attributes = juce::AudioParameterFloatAttributes().withAutomatable (row.automatable);
    if (label.isNotEmpty())
        attributes = attributes.withLabel (label);
    return std::make_unique<FiniteFloatParameter> (pid (row.id), row.name, range, row.defaultValue, attributes);
}

std::unique_ptr<juce::RangedAudioParameter> makeGain (const char* id, const char* name)
{
    // The default 0.909 is the knee of the gain curve, so the control rests at exactly three
    // quarters of its travel.
    return std::make_unique<FiniteFloatParameter> (pid (id), name, gainRange(), 0.909f,
                                                        juce::AudioParameterFloatAttributes().withAutomatable (false));
}

std::unique_ptr<juce::RangedAudioParameter> makeBool (const char* id, const char* name)
{
    return std::make_unique<FiniteBoolParameter> (pid (id), name, false,
                                                       juce::AudioParameterBoolAttributes().withAutomatable (false));
}

// The value is the index into the choices and saved states store that number, so reordering the
// labels changes what old states mean.
std::unique_ptr<juce::RangedAudioParameter> makeChoice (const char* id, const char* name,
                                                        const juce::StringArray& choices, int defaultIndex,
                                                        bool automatable)
{
    return std::make_unique<FiniteChoiceParameter> (pid (id), name, choices, defaultIndex,
                                                         juce::AudioParameterChoiceAttributes().withAutomatable (automatable));
}
} // namespace

juce::NormalisableRange<float> gainRange()
{
    // The lambdas ignore the start and end passed to them, so their constants hold only for a 0..1
    // range.
    juce::NormalisableRange<float> range (
        0.0f, 1.0f,
        [] (float, float, float x)
        {
            // Travel 0.5 gives 0.5 / 0.75 * 0.909 = 0.606. Both branches give 0.909 at 0.75, so
            // the curve has no jump.
            if (x <= 0.75f)
                return (x / 0.75f) * 0.909f;
            return ((x - 0.75f) * 4.0f) * 0.091f + 0.909f;
        },
        [] (float, float, float v)
        {
            // Exact inverse of the mapping above: 0.606 returns to 0.5. Change a constant in one
            // and the other must follow.
            if (v <= 0.909f)
                return (v / 0.909f) * 0.75f;
            return ((v - 0.909f) / 0.091f) * 0.25f + 0.75f;
        },
        [] (float, float, float v) { return std::round (v * 1000.0f) / 1000.0f; });
    // JUCE snaps with the function given above when there is one, so the 0.001 step holds although
    // the interval is 0.
    range.interval = 0.0f;
    range.skew = 1.0f;
    return range;
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> list;
    auto add = [&list] (std::unique_ptr<juce::RangedAudioParameter> p) { list.push_back (std::move (p)); };

    add (makeFloat ({ "mix", "Mix", 0.0f, 1.0f, 0.001f, 0.5f, 0.16f, false }));
    add (makeFloat ({ "dimension", "Dimension", 0.5f, 5.0f, 0.01f, skewForCentre (0.5f, 5.0f, 2.0f), 2.0f, false }));
    add (makeFloat ({ "expanse", "Expanse", 0.0f, 40.0f, 0.01f, 0.5f, 5.0f, false }));
    add (makeFloat ({ "timbre", "Timbre", 0.0f, 1.0f, 0.001f, 1.0f, 0.5f, false }));
    add (makeFloat ({ "ascend", "Ascend", 0.0f, 1.0f, 0.001f, 1.0f, 0.1f, false }));
    add (makeFloat ({ "descend", "Descend", 0.0f, 1.0f, 0.001f, 1.0f, 0.0f, false }));
    add (makeFloat ({ "drive", "Drive", 0.0f, 1.0f, 0.001f, 1.0f, 0.2f, true }));
    add (makeFloat ({ "nimbra", "Nimbra", 0.0f, 1.0f, 0.001f, 1.0f, 0.701f, true }));
    add (makeFloat ({ "shimmer", "Shimmer", 0.0f, 1.0f, 0.001f, 1.0f, 0.0f, false }));
    add (makeGain ("input_gain", "Input"));
    add (makeGain ("output_gain", "Output"));
    add (makeFloat ({ "mod_depth", "Mod Depth", 0.0f, 1.0f, 0.001f, 1.0f, 0.5f, false }));
    add (makeFloat ({ "mod_rate", "Mod Rate", 0.0f, 10.0f, 0.01f, 0.4f, 1.0f, false }));
    add (makeFloat ({ "diffusion", "Diffusion", 0.0f, 1.0f, 0.001f, 1.0f, 1.0f, false }));
    add (makeFloat ({ "damping", "Damping", 0.0f, 1.0f, 0.001f, 1.0f, 0.7f, false }));
    add (makeFloat ({ "hpf_freq", "HPF", 30.0f, 1000.0f, 1.0f, 0.35f, 150.0f, false }));
    add (makeFloat ({ "lpf_freq", "LPF", 500.0f, 20000.0f, 1.0f, 0.35f, 6000.0f, false }));
    add (makeFloat ({ "early_mod", "Early Mod", 0.0f, 1.0f, 0.001f, 1.0f, 0.0f, false }));
    add (makeFloat ({ "ducking_amount", "Ducking", 0.0f, 1.0f, 0.001f, 1.0f, 0.0f, false }));
    add (makeFloat ({ "tilt_eq", "Tilt EQ", -12.0f, 12.0f, 0.01f, 1.0f, 0.0f, false }));
    add (makeFloat ({ "hiss", "Hiss", 0.0f, 1.0f, 0.001f, 1.0f, 1.0f, true }));
    add (makeFloat ({ "saturation", "Saturation", 0.0f, 1.0f, 0.001f, 1.0f, 1.0f, false }));
    add (makeFloat ({ "gate", "Gate", -81.0f, 0.0f, 0.1f, 1.0f, -81.0f, false }));
    add (makeFloat ({ "wow_rate", "Wow Rate", 0.0f, 4.0f, 0.001f, skewForCentre (0.0f, 4.0f, 0.1f), 0.028f, false }));
    add (makeFloat ({ "wow_rnd", "Wow Rnd", 0.0f, 4.0f, 0.001f, 0.5f, 0.02f, true }));
    add (makeBool ("filter_path", "Filter Path"));
    add (makeBool ("nimbra_path", "Nimbra Path"));
    add (makeBool ("shimmer_path", "Shimmer Path"));
    add (makeFloat ({ "derez", "Derez", 0.0f, 1.0f, 0.001f, 1.0f, 0.0f, true }));
    add (makeChoice ("char_order", "Character Order",
                     { "Drive Nimbra Derez", "Drive Derez Nimbra", "Nimbra Drive Derez",
                       "Nimbra Derez Drive", "Derez Drive Nimbra", "Derez Nimbra Drive" },
                     0, false));
    add (makeChoice ("drive_mode", "Drive Mode", { "Tape", "Tube" }, 0, true));
    // Index 3, "HPF", applies to fresh instances; a loaded state that does not name this parameter
    // gets index 0, "Off", from ProcessorState.cpp.
    add (makeChoice ("drive_band", "Drive Band", { "Off", "LPF", "BPF", "HPF" }, 3, true));
    // 632 is close to the geometric mean of 20 and 20000, so mid-travel falls near the middle of
    // the range in octaves.
    add (makeFloat ({ "drive_freq", "Drive Freq", 20.0f, 20000.0f, 1.0f, skewForCentre (20.0f, 20000.0f, 632.0f), 400.0f, true },
                    "Hz"));
    add (makeChoice ("drive_slope", "Drive Slope", { "6 dB/oct", "12 dB/oct" }, 0, false));

    return { list.begin(), list.end() };
}

int indexFromId (const juce::String& id) { return indexFromId (id.toRawUTF8()); }

// The id must be a non-null, terminated string. Callers handling outside ids have to test for -1
// before indexing an array with the result.
int indexFromId (const char* utf8Id)
{
    for (int i = 0; i < kNumParameters; ++i)
        if (std::strcmp (utf8Id, kOrderedIds[i]) == 0)
            return i;
    return -1;
}
} // namespace nimbravesk::params
