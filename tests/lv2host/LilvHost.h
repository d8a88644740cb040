#pragma once

// A small LV2 host on Debian's lilv: it loads one bundle, instantiates its plug-in with the
// features a DAW passes, connects every port, and talks to the plug-in through its atom
// ports (patch:Set, patch:Get) the way Ardour and jalv do.

#include <lilv/lilv.h>
#include <lv2/core/lv2.h>
#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lv2host
{
// How the host writes its block-length options.
enum class BlockLengthAtom
{
    int4,  // atom:Int of 4 bytes, as the LV2 headers declare it
    long8, // atom:Long of 8 bytes
    int8   // atom:Int of 8 bytes, as Audacity passes it
};

class UridMap
{
public:
    UridMap();
    LV2_URID map (const std::string& uri);
    const char* unmap (LV2_URID urid) const;

    LV2_URID_Map mapFeature;
    LV2_URID_Unmap unmapFeature;

private:
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris;
};

// A stereo block of audio, channel after channel.
struct Stereo
{
    std::vector<float> left, right;
    size_t frames() const { return left.size(); }
};

class Plugin
{
public:
    // Loads the bundle at bundlePath (a folder) into a world of its own.
    Plugin (const std::string& bundlePath, const std::string& pluginUri);
    ~Plugin();

    bool found() const { return plugin != nullptr; }
    LilvWorld* lilvWorld() const { return world; }
    const LilvPlugin* lilvPlugin() const { return plugin; }

    // Instantiates the plug-in; false when it refuses.
    bool instantiate (double sampleRate, int maxBlock, BlockLengthAtom form);
    bool isInstantiated() const { return instance != nullptr; }
    // What a plug-in window gets from its host: the instance (instance-access) and the map.
    void* instanceHandle() const { return instance != nullptr ? lilv_instance_get_handle (instance) : nullptr; }
    LV2_URID_Map* uridMap() { return &urids.mapFeature; }

    void activate();
    void deactivate();

    // Queues a patch:Set of the parameter with the given ID to its plain value, or a
    // patch:Get, for the next run.
    void queueSet (const std::string& parameterId, float plainValue);
    void queueGet();

    // Runs the input through in blocks of maxBlock frames; the queued messages go with
    // the first block.
    Stereo render (const Stereo& input);

    // Restores the state of the bundle's preset with this URI, as a host's preset menu does.
    bool restorePreset (const std::string& presetUri);

    // The values announced through patch:Set since the last clear, by parameter ID, and
    // how many announcements came.
    std::map<std::string, float> announced;
    int announcements = 0;
    void clearAnnounced()
    {
        announced.clear();
        announcements = 0;
    }

private:
    void runBlock (const float* inL, const float* inR, float* outL, float* outR, uint32_t frames);
    void readOutput();

    std::string pluginUri;
    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;
    UridMap urids;
    int maxBlock = 0;

    int32_t blockInt = 0;
    int64_t blockLong = 0;
    std::vector<LV2_Options_Option> options;
    std::vector<LV2_Feature> featureStore;
    std::vector<const LV2_Feature*> features;

    std::vector<float> audio[4];
    float latency = 0, freeWheeling = 0, enabled = 1;
    // Atom port buffers, 8-byte aligned as the atom headers ask.
    std::vector<uint64_t> inputAtoms, outputAtoms;
    std::vector<std::pair<std::string, float>> pendingSets;
    bool pendingGet = false;
};
} // namespace lv2host
