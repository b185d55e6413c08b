#pragma once

#include <map>
#include <string>

namespace lv2turtle
{
// The unit of every parameter whose text carries one (its label), by LV2 symbol, as the bundle
// publishes it. A test holds it against the parameter table's labels.
inline const std::map<std::string, std::string>& parameterUnits()
{
    static const std::map<std::string, std::string> units{ { "drive_freq", "units:hz" } };
    return units;
}

// The LV2 unit for a parameter label; empty for a label it does not know.
inline std::string unitForLabel (const std::string& label)
{
    static const std::map<std::string, std::string> units{ { "Hz", "units:hz" },
                                                           { "dB", "units:db" },
                                                           { "%", "units:pc" } };
    const auto found = units.find (label);
    return found == units.end() ? std::string() : found->second;
}
} // namespace lv2turtle
