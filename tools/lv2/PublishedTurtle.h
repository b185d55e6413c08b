#pragma once

#include <map>
#include <string>

// Corrections to the Turtle that JUCE 7.0.5's LV2 client writes into the plug-in's bundle, made
// at build time because its generator has no setting for them. Each takes a file's text and
// returns the corrected text; text that is already correct comes back unchanged.
namespace lv2turtle
{
struct Rewrite
{
    std::string text;
    std::string error; // empty when the text could be corrected
};

// The generator publishes a choice parameter's range in the parameter's own units (0 to N-1)
// but writes its scale points at the normalised steps i / (N-1), so a host's menu picks the
// wrong entries. Puts point i of every parameter at the range's own step i, keeping its label.
// A point that sits at neither place means the generator changed: that is an error.
Rewrite placeScalePointsInRange (const std::string& dspTtl);

// The generator writes the maintainer's mailbox even when the maker has none ("foaf:mbox <>"),
// which a Turtle reader resolves to the file's own address.
std::string dropEmptyMailbox (const std::string& dspTtl);

// Gives every preset whose label is empty (the plug-in's unnamed program) the given label, so
// that a host's preset list shows a name.
std::string labelUnnamedPresets (const std::string& manifestTtl, const std::string& label);
// The generator types the plug-in a plain lv2:Plugin whatever it does, so hosts list it under no
// category. Adds `pluginClass` (such as "lv2:DistortionPlugin") to the one subject typed
// lv2:Plugin; more or fewer than one such subject means the generator changed: an error.
Rewrite addPluginClass (const std::string& dspTtl, const std::string& pluginClass);

// The generator writes no unit for any parameter, although the VST3 shows its label. Gives each
// parameter named in `unitsBySymbol` (symbol, such as "drive_freq", to unit, such as
// "units:hz") its units:unit. A named parameter that is missing is an error.
Rewrite giveParameterUnits (const std::string& dspTtl, const std::map<std::string, std::string>& unitsBySymbol);
} // namespace lv2turtle
