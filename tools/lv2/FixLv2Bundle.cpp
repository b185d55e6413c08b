// Build step: corrects the Turtle that JUCE's LV2 helper has just written into a bundle.
// Usage: nimbra_lv2_turtle_fix <bundle folder>
#include "lv2/ParameterUnits.h"
#include "lv2/PublishedTurtle.h"

#include <fstream>
#include <iostream>
#include <sstream>

namespace
{
// What a host lists for the plug-in's one program, whose own name is empty.
constexpr const char* kUnnamedPresetLabel = "Untitled";

// What the plug-in does, as hosts sort it (the VST3 says Fx|Distortion).
constexpr const char* kPluginClass = "lv2:DistortionPlugin";

bool readFile (const std::string& path, std::string& text)
{
    std::ifstream in (path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream content;
    content << in.rdbuf();
    text = content.str();
    return true;
}

bool writeFile (const std::string& path, const std::string& text)
{
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return static_cast<bool> (out);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: " << argv[0] << " <LV2 bundle folder>\n";
        return 2;
    }
    const std::string bundle = argv[1];
    const std::string dspPath = bundle + "/dsp.ttl", manifestPath = bundle + "/manifest.ttl";

    std::string dsp, manifest;
    if (!readFile (dspPath, dsp) || !readFile (manifestPath, manifest))
    {
        std::cerr << "cannot read the Turtle files in " << bundle << "\n";
        return 1;
    }

    for (const auto& correct :
         { lv2turtle::placeScalePointsInRange,
           +[] (const std::string& text) { return lv2turtle::addPluginClass (text, kPluginClass); },
           +[] (const std::string& text)
           { return lv2turtle::giveParameterUnits (text, lv2turtle::parameterUnits()); } })
    {
        const auto corrected = correct (dsp);
        if (!corrected.error.empty())
        {
            std::cerr << dspPath << ": " << corrected.error << "\n";
            return 1;
        }
        dsp = corrected.text;
    }

    if (!writeFile (dspPath, lv2turtle::dropEmptyMailbox (dsp))
        || !writeFile (manifestPath, lv2turtle::labelUnnamedPresets (manifest, kUnnamedPresetLabel)))
    {
        std::cerr << "cannot write the Turtle files in " << bundle << "\n";
        return 1;
    }
    return 0;
}
