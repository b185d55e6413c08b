// libFuzzer target for the LV2 state path: any bytes a host restores as the plug-in's state string
// (the value of its "StateString" property, typed atom:String) must load or be refused without a
// crash, and what the plug-in then stores must restore back to the same string.
//
// JUCE's LV2 wrapper, as the plug-in builds it (patches/juce applied), is compiled into this
// program with the plug-in's code; the instance comes from its lv2_descriptor, as a host makes it.
// Built only with clang and -DNIMBRA_FUZZ=ON (see tests/fuzz/CMakeLists.txt); run with e.g.
//   mkdir -p /tmp/lv2-corpus && cp tests/fuzz/lv2-corpus/* /tmp/lv2-corpus
//   build/sanitize/tests/fuzz/lv2_state_fuzz -max_total_time=1800 -timeout=20 -rss_limit_mb=4096 /tmp/lv2-corpus
// tests/fuzz/lv2-corpus holds seeds: the plug-in's own string, and strings that once crashed it.

#include "FuzzHome.h"
#include "../support/UridTable.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" const LV2_Descriptor* lv2_descriptor (uint32_t index);

namespace
{
void check (bool condition)
{
    if (!condition)
        std::abort();
}

// What the host restores: one property, the plug-in's state string, with the given bytes.
struct StoredProperty
{
    LV2_URID key = 0, type = 0;
    std::string value;
};

// The plug-in instance with its state interface, made once for the whole run (the wrapper must
// cope with whatever the previous input left); it lives until the process exits.
struct Plugin
{
    testsupport::UridTable urids;
    std::int32_t maxBlockLength = 512;
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeature{}, optionsFeature{}, boundedFeature{};
    const LV2_Descriptor* descriptor = nullptr;
    LV2_Handle handle = nullptr;
    const LV2_State_Interface* state = nullptr;
    LV2_URID stateKey = 0, stringType = 0;

    Plugin()
    {
        options.push_back ({ LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (maxBlockLength),
                             urids.map (LV2_ATOM__Int), &maxBlockLength });
        options.push_back ({ LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr });
        mapFeature = { LV2_URID__map, &urids.mapFeatureData };
        optionsFeature = { LV2_OPTIONS__options, options.data() };
        boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        const LV2_Feature* features[] = { &mapFeature, &optionsFeature, &boundedFeature, nullptr };

        descriptor = lv2_descriptor (0);
        check (descriptor != nullptr);
        handle = descriptor->instantiate (descriptor, 48000.0, "", features);
        check (handle != nullptr);
        state = static_cast<const LV2_State_Interface*> (descriptor->extension_data (LV2_STATE__interface));
        check (state != nullptr);
        stateKey = urids.map ((std::string (descriptor->URI) + ":StateString").c_str());
        stringType = urids.map (LV2_ATOM__String);
    }

    void restore (const StoredProperty& property)
    {
        state->restore (handle, &retrieve, const_cast<StoredProperty*> (&property), 0, nullptr);
    }

    StoredProperty store()
    {
        StoredProperty stored;
        check (state->save (handle, &storeOne, &stored, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr) == LV2_STATE_SUCCESS);
        return stored;
    }

private:
    static const void* retrieve (LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
    {
        const auto& property = *static_cast<const StoredProperty*> (h);
        if (key != property.key)
            return nullptr;
        *size = property.value.size();
        *type = property.type;
        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        return property.value.data();
    }

    static LV2_State_Status storeOne (LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t)
    {
        auto& stored = *static_cast<StoredProperty*> (h);
        stored.key = key;
        stored.type = type;
        stored.value.assign (static_cast<const char*> (value), size);
        return LV2_STATE_SUCCESS;
    }
};

Plugin& plugin()
{
    static Plugin* const instance = []
    {
        auto* made = new Plugin();
        // Cleaned up before the framework's statics go at exit: the wrapper's message thread runs
        // as long as an instance does, and would meet them half destroyed.
        std::atexit ([] { instance->descriptor->cleanup (instance->handle); });
        return made;
    }();
    return *instance;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzzhome::keepLogOutOfTheUsersHome ("nimbra-lv2-fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& p = plugin();
    p.restore ({ p.stateKey, p.stringType, std::string (reinterpret_cast<const char*> (data), size) });

    // Whatever was loaded or kept, the string stored now restores back to itself.
    const auto stored = p.store();
    check (stored.key == p.stateKey && stored.type == p.stringType);
    p.restore (stored);
    check (p.store().value == stored.value);
    return 0;
}
