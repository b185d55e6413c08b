// The built LV2 instantiated through lilv, as a host other than JUCE's does, with the maximum
// block length option in each form hosts hand it over: a 4-byte atom:Int, an 8-byte atom:Long, and
// Audacity 3.2's atom:Int stored in 8 bytes. A length no block size can hold is refused, and the
// host goes on.

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double kSampleRate = 48000.0;

// Numbers URIs as a host's URID map does: the first new URI gets 1, the next 2, and 0 stays free
// to mean none. The two feature structs carry a pointer to the table, so it has to stay at one
// address while an instance uses it.
class UridTable
{
public:
    LV2_URID map (const char* uri)
    {
        // A known URI must get its old number back, since the plug-in compares numbers, not text.
        for (size_t i = 0; i < uris.size(); ++i)
            if (uris[i] == uri)
                return (LV2_URID) (i + 1);
        uris.emplace_back (uri);
        return (LV2_URID) uris.size();
    }

    const char* unmap (LV2_URID urid) const
    {
        return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
    }

    LV2_URID_Map mapFeatureData{ this, [] (LV2_URID_Map_Handle h, const char* uri) {
                                    return static_cast<UridTable*> (h)->map (uri);
                                } };
    LV2_URID_Unmap unmapFeatureData{ this, [] (LV2_URID_Unmap_Handle h, LV2_URID urid) {
                                        return static_cast<UridTable*> (h)->unmap (urid);
                                    } };

private:
    // uris[i] has the number i + 1; entries are appended and never removed, so a number keeps its
    // meaning.
    std::vector<std::string> uris;
};

// How a host hands over the three block-length options.
struct BlockLengthForm
{
    const char* name;
    const char* atomType; // nullptr: the options are not given at all
    // The size announced for the option, independent of atomType; the value buffer has 8 bytes
    // whatever this says.
    std::uint32_t size;
    std::int64_t maxLength;
    bool instantiates;
};

// One lilv world with the freshly built bundle loaded.
class LilvHost
{
public:
    LilvHost() : world (lilv_world_new())
    {
        // lilv takes a bundle as a directory URI, which needs the trailing slash.
        const std::string bundleDir = std::string (NIMBRA_LV2_DIR) + "/";
        LilvNode* bundle = lilv_new_file_uri (world, nullptr, bundleDir.c_str());
        lilv_world_load_bundle (world, bundle);
        lilv_node_free (bundle);

        LilvNode* uri = lilv_new_uri (world, NIMBRA_LV2_URI);
        // Null when the bundle does not list the URI, so the test checks plugin first. The result
        // belongs to the world.
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        lilv_node_free (uri);
    }

    // Takes the plug-in's data along, so instances have to be gone before their host.
    ~LilvHost() { lilv_world_free (world); }

    LilvHost (const LilvHost&) = delete;
    LilvHost& operator= (const LilvHost&) = delete;

    LilvWorld* world;
    const LilvPlugin* plugin = nullptr;
};

// An instance with its features, options and port buffers; `instance` is null when the plug-in
// refused to instantiate.
class Lv2Instance
{
public:
    Lv2Instance (LilvHost& hostIn, const BlockLengthForm& form) : host (hostIn)
    {
        const LV2_URID type = form.atomType != nullptr ? urids.map (form.atomType) : 0;
        // All 8 bytes are stored whatever size is announced, so the upper half of a long value is
        // there for a reader that looks at it.
        std::memcpy (optionValue, &form.maxLength, sizeof (form.maxLength));
        if (form.size == 4)
        {
            // Stored again as a 32-bit integer, so the first 4 bytes hold the value on either byte
            // order.
            const auto narrow = (std::int32_t) form.maxLength;
            std::memcpy (optionValue, &narrow, sizeof (narrow));
        }

        // The three keys share one value and one buffer. Without an atom type they are left out,
        // but the sample rate below is still given.
        if (form.atomType != nullptr)
            for (const char* key : { LV2_BUF_SIZE__minBlockLength, LV2_BUF_SIZE__maxBlockLength,
                                     LV2_BUF_SIZE__nominalBlockLength })
                options.push_back ({ LV2_OPTIONS_INSTANCE, 0, urids.map (key), form.size, type, optionValue });
        sampleRateValue = (float) kSampleRate;
        options.push_back ({ LV2_OPTIONS_INSTANCE, 0, urids.map ("http://lv2plug.in/ns/ext/parameters#sampleRate"),
                             sizeof (float), urids.map (LV2_ATOM__Float), &sampleRateValue });
        options.push_back ({ LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr });

        mapFeature = { LV2_URID__map, &urids.mapFeatureData };
        unmapFeature = { LV2_URID__unmap, &urids.unmapFeatureData };
        // Taken after the last push_back(), which may move the array.
        optionsFeature = { LV2_OPTIONS__options, options.data() };
        boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        const LV2_Feature* features[] = { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };

        // On refusal instance stays null and no port is connected, so process() must not be
        // called.
        instance = lilv_plugin_instantiate (host.plugin, kSampleRate, features);
        if (instance != nullptr)
            connectPorts();
    }

    // Frees the instance before the members go, as its ports, options and URID callbacks may still
    // point into them. It also ends the activation that process() began.
    ~Lv2Instance()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
    }

    Lv2Instance (const Lv2Instance&) = delete;
    Lv2Instance& operator= (const Lv2Instance&) = delete;

    // Processes stereo `input` in blocks of the given lengths; returns the stereo output.
    std::vector<float> process (const std::vector<float>& inputLeft, const std::vector<float>& inputRight,
                                const std::vector<int>& blockLengths)
    {
        // The lengths may add up to less than the input but not to more, since slices are cut
        // without a check. Output is interleaved, left before right.
        std::vector<float> output;
        size_t position = 0;
        lilv_instance_activate (instance);
        for (const int length : blockLengths)
        {
            const auto n = (size_t) length;
            for (int channel = 0; channel < 2; ++channel)
            {
                const auto& source = channel == 0 ? inputLeft : inputRight;
                audioIn[(size_t) channel].assign (source.begin() + (long) position,
                                                  source.begin() + (long) (position + n));
                audioOut[(size_t) channel].assign (n, 0.0f);
                // assign() may move a buffer when the length grows, so the ports are connected
                // anew for each block.
                lilv_instance_connect_port (instance, audioInPorts[(size_t) channel], audioIn[(size_t) channel].data());
                lilv_instance_connect_port (instance, audioOutPorts[(size_t) channel], audioOut[(size_t) channel].data());
            }
            // A run may overwrite the headers of the output atoms, so their capacity has to be
            // announced again before the next one.
            resetAtomBuffers();
            lilv_instance_run (instance, (uint32_t) length);
            for (size_t i = 0; i < n; ++i)
            {
                output.push_back (audioOut[0][i]);
                output.push_back (audioOut[1][i]);
            }
            position += n;
        }
        return output;
    }

    LilvInstance* instance = nullptr;

private:
    void connectPorts()
    {
        LilvWorld* world = host.world;
        LilvNode* audioClass = lilv_new_uri (world, LV2_CORE__AudioPort);
        LilvNode* controlClass = lilv_new_uri (world, LV2_CORE__ControlPort);
        LilvNode* atomClass = lilv_new_uri (world, LV2_ATOM__AtomPort);
        LilvNode* inputClass = lilv_new_uri (world, LV2_CORE__InputPort);

        const auto numPorts = lilv_plugin_get_num_ports (host.plugin);
        // Sized before the loop hands out element addresses; growing them later could leave ports
        // pointing at freed memory.
        controlValues.assign (numPorts, 0.0f);
        atomBuffers.resize (numPorts);
        for (uint32_t index = 0; index < numPorts; ++index)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index (host.plugin, index);
            const bool isInput = lilv_port_is_a (host.plugin, port, inputClass);
            // Audio ports are only noted here, in index order, which process() takes as left then
            // right; their buffers change with each block.
            if (lilv_port_is_a (host.plugin, port, audioClass))
            {
                (isInput ? audioInPorts : audioOutPorts).push_back (index);
            }
            else if (lilv_port_is_a (host.plugin, port, controlClass))
            {
                LilvNode* defaultValue = nullptr;
                lilv_port_get_range (host.plugin, port, &defaultValue, nullptr, nullptr);
                if (defaultValue != nullptr)
                    controlValues[index] = lilv_node_as_float (defaultValue);
                lilv_node_free (defaultValue);
                lilv_instance_connect_port (instance, index, &controlValues[index]);
            }
            else if (lilv_port_is_a (host.plugin, port, atomClass))
            {
                // 8192 bytes as 1024 words of 64 bits, which gives the 8-byte alignment atoms
                // need.
                atomBuffers[index].assign (8192 / sizeof (std::uint64_t), 0);
                (isInput ? atomInPorts : atomOutPorts).push_back (index);
                lilv_instance_connect_port (instance, index, atomBuffers[index].data());
            }
        }
        lilv_node_free (audioClass);
        lilv_node_free (controlClass);
        lilv_node_free (atomClass);
        lilv_node_free (inputClass);
    }

    // An empty event sequence in; the whole buffer offered for events out.
    void resetAtomBuffers()
    {
        for (const auto index : atomInPorts)
        {
            auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (atomBuffers[index].data());
            // The size leaves out the atom header: 8 bytes of body and no events mean an empty
            // sequence.
            sequence->atom.size = sizeof (LV2_Atom_Sequence_Body);
            sequence->atom.type = urids.map (LV2_ATOM__Sequence);
            sequence->body.unit = 0;
            sequence->body.pad = 0;
        }
        for (const auto index : atomOutPorts)
        {
            auto* atom = reinterpret_cast<LV2_Atom*> (atomBuffers[index].data());
            // Capacity without the header: 1024 * 8 - 8 = 8184 bytes.
            atom->size = (uint32_t) (atomBuffers[index].size() * sizeof (std::uint64_t) - sizeof (LV2_Atom));
            atom->type = urids.map (LV2_ATOM__Chunk);
        }
    }

    LilvHost& host;
    UridTable urids;
    // Aligned for a 64-bit read through the option's pointer.
    alignas (8) unsigned char optionValue[8] = {};
    float sampleRateValue = 0.0f;
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeature{}, unmapFeature{}, optionsFeature{}, boundedFeature{};
    std::vector<float> controlValues;
    std::vector<std::vector<std::uint64_t>> atomBuffers;
    std::vector<uint32_t> audioInPorts, audioOutPorts, atomInPorts, atomOutPorts;
    std::vector<float> audioIn[2], audioOut[2];
};

// Two seconds of a tone with partials, slightly different in each channel.
void makeTone (std::vector<float>& left, std::vector<float>& right)
{
    const auto length = (size_t) (2.0 * kSampleRate);
    left.resize (length);
    right.resize (length);
    for (size_t i = 0; i < length; ++i)
    {
        const double t = (double) i / kSampleRate;
        double sample = 0.0;
        // Partials at 196, 392 and so on up to 1176 Hz, with amplitudes from 0.3 and 0.15 down to
        // 0.05.
        for (int partial = 1; partial <= 6; ++partial)
            sample += 0.3 / partial * std::sin (2.0 * M_PI * 196.0 * partial * t);
        left[i] = (float) sample;
        right[i] = (float) (0.8 * sample + 0.05 * std::sin (2.0 * M_PI * 3100.0 * t));
    }
}

// Block lengths from 1 up to `maxLength`, covering `total` samples; seeded so runs compare.
std::vector<int> blockLengths (size_t total, int maxLength, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_int_distribution<int> length (1, maxLength);
    std::vector<int> lengths;
    for (size_t done = 0; done < total;)
    {
        // The last draw is cut to what is left: with 1000 samples to go, a draw of 3000 becomes
        // 1000.
        const int n = (int) std::min<size_t> ((size_t) length (random), total - done);
        lengths.push_back (n);
        done += (size_t) n;
    }
    // Makes sure a one-sample block occurs. The first block can only shrink, so the sum stays
    // within total and process() stays within its input.
    lengths.front() = 1;
    return lengths;
}

// Accepted forms must give sample-for-sample equal output, so the way the length is written has no
// effect on the sound. Each form gets a new instance, and the first accepted one sets the
// reference.
TEST (Lv2BlockLength, EveryIntegerFormInstantiatesAndPlaysTheSame)
{
    LilvHost host;
    ASSERT_NE (host.plugin, nullptr) << "the bundle " << NIMBRA_LV2_DIR << " does not list " << NIMBRA_LV2_URI;

    // 2^32 + 4096 has 4096 in its low half, so it would look valid if only those 4 bytes were
    // read; -4096 fits an int but is no length.
    const BlockLengthForm forms[] = {
        { "atom:Int in 4 bytes", LV2_ATOM__Int, 4, 4096, true },
        { "atom:Long in 8 bytes", LV2_ATOM__Long, 8, 4096, true },
        { "atom:Int in 8 bytes (Audacity 3.2)", LV2_ATOM__Int, 8, 4096, true },
        { "atom:Int in 8 bytes, beyond an int", LV2_ATOM__Int, 8, (std::int64_t) 1 << 32 | 4096, false },
        { "atom:Int in 8 bytes, negative", LV2_ATOM__Int, 8, -4096, false },
        { "atom:Long in 8 bytes, beyond an int", LV2_ATOM__Long, 8, (std::int64_t) 1 << 40, false },
        { "atom:Int in 2 bytes", LV2_ATOM__Int, 2, 4096, false },
        { "no block-length options", nullptr, 0, 0, false },
    };

    std::vector<float> left, right;
    makeTone (left, right);
    // One list for all forms, with blocks no longer than the 4096 the accepted forms announce.
    const auto lengths = blockLengths (left.size(), 4096, 20261218u);

    std::vector<float> reference;
    for (const auto& form : forms)
    {
        SCOPED_TRACE (form.name);
        Lv2Instance plugin (host, form);
        ASSERT_EQ (plugin.instance != nullptr, form.instantiates);
        if (plugin.instance == nullptr)
            continue;

        const auto output = plugin.process (left, right, lengths);
        double energy = 0.0;
        for (const float sample : output)
        {
            ASSERT_TRUE (std::isfinite (sample));
            energy += (double) sample * sample;
        }
        // Root mean square over both channels; without this check silence would match silence and
        // pass the comparison below.
        EXPECT_GT (std::sqrt (energy / (double) output.size()), 0.01) << "the plug-in passed no sound";

        if (reference.empty())
            reference = output;
        else
            EXPECT_EQ (output, reference) << "the same settings play differently";
    }
}
} // namespace
