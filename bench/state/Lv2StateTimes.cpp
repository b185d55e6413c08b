// Load and save times of the crafted-state table through the built LV2, instantiated through
// lilv; the state string goes to the plug-in's state interface as a host hands over what a
// project holds. See bench/README.md.
//
//   lv2_state_times [runs] [an LV2 bundle's folder: the built one unless given]

#include "StateTimes.h"
#include "host/lilv/Lv2StateHost.h"

#include <algorithm>
#include <cstdlib>

namespace
{
class Lv2Instance : public statetimes::Instance
{
public:
    explicit Lv2Instance (const std::string& bundle)
        : host (bundle)
    {
    }

    void load (const std::string& text) override { host.restore (text); }
    std::string save() override { return host.save(); }

    lv2state::Lv2StateHost host;
};
} // namespace

int main (int argc, char** argv)
{
    const int runs = argc > 1 ? std::max (1, std::atoi (argv[1])) : 5;
    const std::string bundle = argc > 2 ? argv[2] : NIMBRA_LV2_DIR;
    const statetimes::Subject subject{
        "LV2",
        [&]() -> std::unique_ptr<statetimes::Instance>
        {
            auto instance = std::make_unique<Lv2Instance> (bundle);
            if (!instance->host.ready())
            {
                std::printf ("no LV2 plug-in %s in %s\n", NIMBRA_LV2_URI, bundle.c_str());
                return nullptr;
            }
            return instance;
        },
        [] (const craftedstates::CraftedState&, const std::string& block)
        { return craftedstates::lv2StateString (block); },
    };
    return statetimes::run (subject, runs, false) == 0 ? 0 : 2;
}
