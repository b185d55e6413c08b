/*
 * Loads a plug-in bundle through lilv, instantiates it with URID, options and bounded-block
 * features, gives each port memory and fetches the plug-in's state interface. restore() and save()
 * then call that interface with this object as the handle, so the static callbacks retrieve() and
 * store() work on its fields. Both use the interface pointer unchecked, so ready() must have
 * returned true first. The plug-in is never activated or run here.
 */
#pragma once

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include "support/UridTable.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// The built LV2 instantiated through lilv, with its state restored and saved through the plug-in's
// own state interface, as a host does: the state string handed over as it is, without a
// Turtle file around it. For the saved-state tests and benchmark.
namespace lv2state
{
class Lv2StateHost
{
public:
    // Either early return leaves `state` null, which ready() reports as false.
    explicit Lv2StateHost (const std::string& bundleDir = NIMBRA_LV2_DIR)
        : world (lilv_world_new())
    {
        // lilv expects a bundle URI to name a directory, hence the trailing slash.
        LilvNode* bundle = lilv_new_file_uri (world, nullptr, (bundleDir + "/").c_str());
        lilv_world_load_bundle (world, bundle);
        lilv_node_free (bundle);

        LilvNode* uri = lilv_new_uri (world, NIMBRA_LV2_URI);
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        lilv_node_free (uri);
        if (plugin == nullptr)
            return;

        // The options below carry the addresses of these two members, so both are set before the
        // plug-in is instantiated.
        blockLength = 512;
        sampleRate = 48000.0f;
        // The three keys share one address, so minimum, maximum and nominal length all read 512.
        for (const char* key :
             { LV2_BUF_SIZE__minBlockLength, LV2_BUF_SIZE__maxBlockLength, LV2_BUF_SIZE__nominalBlockLength })
            options.push_back ({ LV2_OPTIONS_INSTANCE, 0, urids.map (key), sizeof (blockLength),
                                 urids.map (LV2_ATOM__Int), &blockLength });
        options.push_back ({ LV2_OPTIONS_INSTANCE, 0, urids.map ("http://lv2plug.in/ns/ext/parameters#sampleRate"),
                             sizeof (sampleRate), urids.map (LV2_ATOM__Float), &sampleRate });
        // A zero key and null value end the array, which carries no count.
        options.push_back ({ LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr });

        mapFeature = { LV2_URID__map, &urids.mapFeatureData };
        unmapFeature = { LV2_URID__unmap, &urids.unmapFeatureData };
        // Taken after the last push_back, since growing the vector could move its elements.
        optionsFeature = { LV2_OPTIONS__options, options.data() };
        boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        const LV2_Feature* features[] = { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };

        instance = lilv_plugin_instantiate (plugin, sampleRate, features);
        if (instance == nullptr)
            return;
        connectPorts();
        state =
            static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));
        // Must match the key the plug-in uses: with another, retrieve() finds nothing and store()
        // drops the value.
        stateKey = urids.map ((std::string (NIMBRA_LV2_URI) + ":StateString").c_str());
        stringType = urids.map (LV2_ATOM__String);
    }

    ~Lv2StateHost()
    {
        // The instance goes before the world it came from, and before the members its ports and
        // options point into.
        if (instance != nullptr)
            lilv_instance_free (instance);
        lilv_world_free (world);
    }

    // A copy would free the same instance and world twice.
    Lv2StateHost (const Lv2StateHost&) = delete;
    Lv2StateHost& operator= (const Lv2StateHost&) = delete;

    bool ready() const { return state != nullptr; }

    // Hands the plug-in `text` (with its terminating zero, as hosts store strings) as its state
    // string, typed atom:String unless `type` is given.
    LV2_State_Status restore (const std::string& text, const char* type = LV2_ATOM__String)
    {
        // Only the address is kept; the caller's string outlives the call that reads it.
        handed = &text;
        handedType = urids.map (type);
        return state->restore (lilv_instance_get_handle (instance), &Lv2StateHost::retrieve, this, 0, nullptr);
    }

    // The state string the plug-in stores, without its terminating zero; empty when it stores none.
    std::string save()
    {
        // Without this, a save that stores nothing would return the previous string.
        stored.clear();
        state->save (lilv_instance_get_handle (instance), &Lv2StateHost::store, this, 0, nullptr);
        return stored;
    }

private:
    static const void* retrieve (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
    {
        auto& self = *static_cast<Lv2StateHost*> (handle);
        if (key != self.stateKey)
            return nullptr;
        *size = self.handed->size() + 1;
        *type = self.handedType;
        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        // c_str() guarantees the extra byte counted in the size: "abc" is handed over as 4 bytes,
        // an empty string as 1.
        return self.handed->c_str();
    }

    static LV2_State_Status store (LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t type,
                                   uint32_t)
    {
        auto& self = *static_cast<Lv2StateHost*> (handle);
        // The size check keeps size - 1 from wrapping at zero; 4 bytes holding "abc" and its zero
        // become 3 characters.
        if (key == self.stateKey && type == self.stringType && size > 0)
            self.stored.assign (static_cast<const char*> (value), size - 1);
        return LV2_STATE_SUCCESS;
    }

    // Every port gets a buffer: control ports their defaults, atom ports an empty sequence.
    void connectPorts()
    {
        LilvNode* controlClass = lilv_new_uri (world, LV2_CORE__ControlPort);
        LilvNode* atomClass = lilv_new_uri (world, LV2_ATOM__AtomPort);
        const auto numPorts = lilv_plugin_get_num_ports (plugin);
        // Sized once, before connecting: the ports keep pointers to the elements, which a later
        // resize could move.
        controlValues.assign (numPorts, 0.0f);
        buffers.resize (numPorts);
        for (uint32_t index = 0; index < numPorts; ++index)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index (plugin, index);
            if (lilv_port_is_a (plugin, port, controlClass))
            {
                LilvNode* defaultValue = nullptr;
                // A port without a default leaves the node null and its value at 0.
                lilv_port_get_range (plugin, port, &defaultValue, nullptr, nullptr);
                if (defaultValue != nullptr)
                    controlValues[index] = lilv_node_as_float (defaultValue);
                lilv_node_free (defaultValue);
                lilv_instance_connect_port (instance, index, &controlValues[index]);
                continue;
            }
            // 1024 eight-byte elements, which gives the 8-byte alignment atoms need.
            buffers[index].assign (8192 / sizeof (std::uint64_t), 0);
            if (lilv_port_is_a (plugin, port, atomClass))
            {
                auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (buffers[index].data());
                // An atom's size leaves out its own header, so the body alone means no events.
                sequence->atom.size = sizeof (LV2_Atom_Sequence_Body);
                sequence->atom.type = urids.map (LV2_ATOM__Sequence);
            }
            // Ports of other kinds get the zeroed 8192 bytes, room for 2048 floats against a block
            // of 512.
            lilv_instance_connect_port (instance, index, buffers[index].data());
        }
        lilv_node_free (controlClass);
        lilv_node_free (atomClass);
    }

    LilvWorld* world;
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;
    const LV2_State_Interface* state = nullptr;
    testsupport::UridTable urids;
    std::int32_t blockLength = 0;
    float sampleRate = 0.0f;
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeature{}, unmapFeature{}, optionsFeature{}, boundedFeature{};
    std::vector<float> controlValues;
    std::vector<std::vector<std::uint64_t>> buffers;
    // `handedType` is what retrieve() reports and may differ from `stringType`, the one type
    // store() accepts.
    LV2_URID stateKey = 0, stringType = 0, handedType = 0;
    const std::string* handed = nullptr; // during restore only
    std::string stored;
};
} // namespace lv2state
