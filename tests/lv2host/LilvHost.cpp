/*
 * Loads one LV2 plug-in through lilv and drives it as a host would, block by block, on plain float
 * buffers. The constructor reads the bundle's description, instantiate() creates the instance and
 * wires its ports to buffers the object owns, and render() then pushes audio through in blocks.
 * Parameter changes travel as patch messages: they queue up until the next block, go out in the
 * input atom sequence, and the plug-in's own announcements are read from the output sequence after
 * the run. One URID table serves the host and the plug-in, so both sides' numbers agree.
 */
#include "LilvHost.h"

// The LV2 headers are not written to our warning settings.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wparentheses"
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/patch/patch.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <cstring>

namespace lv2host
{
namespace
{
// Room for every message either way; the plug-in asks for at least 8 KiB.
constexpr size_t atomBufferBytes = 64 * 1024;
} // namespace

// Both features carry this object's address, so the map has to stay where it was built for as long
// as a plug-in uses them.
UridMap::UridMap()
{
    mapFeature.handle = this;
    mapFeature.map = [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*> (h)->map (uri); };
    unmapFeature.handle = this;
    unmapFeature.unmap = [] (LV2_URID_Unmap_Handle h, LV2_URID urid) { return static_cast<const UridMap*> (h)->unmap (urid); };
}

// Numbers run from 1 in order of first request, since LV2 reserves 0 for no URID. The first URI is
// stored at index 0 and gets 1; asking for it again finds the same number.
LV2_URID UridMap::map (const std::string& uri)
{
    const auto it = ids.find (uri);
    if (it != ids.end())
        return it->second;
    uris.push_back (uri);
    return ids[uri] = (LV2_URID) uris.size();
}

const char* UridMap::unmap (LV2_URID urid) const
{
    // Undoes the offset of one: URID 3 reads uris[2]. Zero and numbers not yet given out yield
    // null.
    return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
}

Plugin::Plugin (const std::string& bundlePath, const std::string& uri)
    : pluginUri (uri)
{
    world = lilv_world_new();
    auto path = bundlePath;
    // lilv takes a bundle as a directory URI, which must end in a slash.
    if (path.empty() || path.back() != '/')
        path += '/';
    auto* bundle = lilv_new_file_uri (world, nullptr, path.c_str());
    lilv_world_load_bundle (world, bundle);
    lilv_node_free (bundle);

    auto* uriNode = lilv_new_uri (world, uri.c_str());
    // The world owns the plug-in found here, so it is not freed separately. It is null when no
    // loaded bundle describes the URI.
    plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uriNode);
    // The whole description (dsp.ttl, ui.ttl) into the world, for the queries of a host.
    if (plugin != nullptr)
        lilv_world_load_resource (world, uriNode);
    lilv_node_free (uriNode);
}

Plugin::~Plugin()
{
    // The instance goes first, while the world that describes its plug-in still exists.
    if (instance != nullptr)
        lilv_instance_free (instance);
    lilv_world_free (world);
}

// Creates the instance and connects its ports; false means that lilv could not create it. The
// block length options point at members, so their values outlive this call.
bool Plugin::instantiate (double sampleRate, int maxBlockIn, BlockLengthAtom form)
{
    maxBlock = maxBlockIn;
    blockInt = maxBlock;
    blockLong = maxBlock;

    const auto atomInt = urids.map (LV2_ATOM__Int);
    const auto atomLong = urids.map (LV2_ATOM__Long);
    // Three forms result: int4 is an Int of 4 bytes, long8 a Long of 8 bytes, and the remaining
    // case is typed Int but handed over with 8 bytes.
    const LV2_URID type = form == BlockLengthAtom::long8 ? atomLong : atomInt;
    const uint32_t size = form == BlockLengthAtom::int4 ? sizeof (int32_t) : sizeof (int64_t);
    const void* value = form == BlockLengthAtom::int4 ? static_cast<const void*> (&blockInt) : &blockLong;
    options = {
        { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__minBlockLength), size, type, value },
        { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), size, type, value },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };
    // The minimum is 1 frame in the host's own form.
    static const int32_t oneInt = 1;
    // Static, because the option keeps a pointer to the value after this function returns.
    static const int64_t oneLong = 1;
    options[0].value = form == BlockLengthAtom::int4 ? static_cast<const void*> (&oneInt) : &oneLong;

    featureStore = { { LV2_URID__map, &urids.mapFeature },
                     { LV2_URID__unmap, &urids.unmapFeature },
                     { LV2_OPTIONS__options, options.data() },
                     { LV2_BUF_SIZE__boundedBlockLength, nullptr } };
    features.clear();
    for (auto& f : featureStore)
        features.push_back (&f);
    // LV2 feature arrays end with a null pointer. The entries point into featureStore, which must
    // therefore not be reassigned while the list is in use; restorePreset() passes the list again.
    features.push_back (nullptr);

    instance = lilv_plugin_instantiate (plugin, sampleRate, features.data());
    if (instance == nullptr)
        return false;

    // The buffers get their final size before the ports are connected, as the plug-in keeps the
    // raw addresses and a later reallocation would leave them dangling.
    for (auto& a : audio)
        a.assign ((size_t) maxBlock, 0.0f);
    // Elements of 64 bits give the 8-byte alignment atoms need: 65536 bytes make 8192 elements.
    inputAtoms.assign (atomBufferBytes / sizeof (uint64_t), 0);
    outputAtoms.assign (atomBufferBytes / sizeof (uint64_t), 0);

    const auto connect = [this] (const char* symbol, void* data)
    {
        auto* node = lilv_new_string (world, symbol);
        // A symbol the plug-in does not have is passed over.
        if (const auto* port = lilv_plugin_get_port_by_symbol (plugin, node))
            lilv_instance_connect_port (instance, lilv_port_get_index (plugin, port), data);
        lilv_node_free (node);
    };
    connect ("audio_in_1", audio[0].data());
    connect ("audio_in_2", audio[1].data());
    connect ("audio_out_1", audio[2].data());
    connect ("audio_out_2", audio[3].data());
    connect ("in", inputAtoms.data());
    connect ("out", outputAtoms.data());
    connect ("latency", &latency);
    connect ("freeWheeling", &freeWheeling);
    connect ("enabled", &enabled);
    return true;
}

void Plugin::activate() { lilv_instance_activate (instance); }

void Plugin::deactivate() { lilv_instance_deactivate (instance); }

// The value waits for the next block. Several sets of one parameter are all sent, in the order
// queued.
void Plugin::queueSet (const std::string& parameterId, float plainValue) { pendingSets.emplace_back (parameterId, plainValue); }

void Plugin::queueGet() { pendingGet = true; }

// With a maxBlock of 512, 1000 frames run as 512 and then 488. Empty input runs no block, so
// queued messages stay queued.
Stereo Plugin::render (const Stereo& input)
{
    Stereo output { std::vector<float> (input.frames()), std::vector<float> (input.frames()) };
    for (size_t start = 0; start < input.frames(); start += (size_t) maxBlock)
    {
        const auto n = (uint32_t) std::min<size_t> ((size_t) maxBlock, input.frames() - start);
        runBlock (input.left.data() + start, input.right.data() + start, output.left.data() + start, output.right.data() + start, n);
    }
    return output;
}

// Takes at most maxBlock frames, the size of the connected audio buffers.
void Plugin::runBlock (const float* inL, const float* inR, float* outL, float* outR, uint32_t frames)
{
    std::copy (inL, inL + frames, audio[0].begin());
    std::copy (inR, inR + frames, audio[1].begin());

    LV2_Atom_Forge forge;
    lv2_atom_forge_init (&forge, &urids.mapFeature);
    lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (inputAtoms.data()), atomBufferBytes);
    LV2_Atom_Forge_Frame sequence;
    lv2_atom_forge_sequence_head (&forge, &sequence, 0);
    for (const auto& [id, value] : pendingSets)
    {
        // Each message is stamped with frame 0, the start of the block.
        lv2_atom_forge_frame_time (&forge, 0);
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_object (&forge, &object, 0, urids.map (LV2_PATCH__Set));
        lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__property));
        lv2_atom_forge_urid (&forge, urids.map (pluginUri + ":" + id));
        lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__value));
        lv2_atom_forge_float (&forge, value);
        // Closes the object; while it is open, whatever is written next also counts towards its
        // size.
        lv2_atom_forge_pop (&forge, &object);
    }
    if (pendingGet)
    {
        lv2_atom_forge_frame_time (&forge, 0);
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_object (&forge, &object, 0, urids.map (LV2_PATCH__Get));
        lv2_atom_forge_pop (&forge, &object);
    }
    lv2_atom_forge_pop (&forge, &sequence);
    pendingSets.clear();
    pendingGet = false;

    // The output sequence offers its whole room to the plug-in.
    auto* out = reinterpret_cast<LV2_Atom*> (outputAtoms.data());
    // Set again before each run, because the plug-in's output overwrites this header. The size
    // leaves out the 8-byte header: 65536 - 8 = 65528.
    out->type = urids.map (LV2_ATOM__Chunk);
    out->size = (uint32_t) (atomBufferBytes - sizeof (LV2_Atom));

    lilv_instance_run (instance, frames);
    readOutput();

    std::copy (audio[2].begin(), audio[2].begin() + frames, outL);
    std::copy (audio[3].begin(), audio[3].begin() + frames, outR);
}

void Plugin::readOutput()
{
    const auto* seq = reinterpret_cast<const LV2_Atom_Sequence*> (outputAtoms.data());
    // The type is still Chunk if the plug-in wrote no sequence in this block.
    if (seq->atom.type != urids.map (LV2_ATOM__Sequence))
        return;
    const auto prefix = pluginUri + ":";
    for (auto* event = lv2_atom_sequence_begin (&seq->body); ! lv2_atom_sequence_is_end (&seq->body, seq->atom.size, event);
         event = lv2_atom_sequence_next (event))
    {
        if (event->body.type != urids.map (LV2_ATOM__Object))
            continue;
        const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
        if (object->body.otype != urids.map (LV2_PATCH__Set))
            continue;
        const LV2_Atom* property = nullptr;
        const LV2_Atom* value = nullptr;
        lv2_atom_object_get (object, urids.map (LV2_PATCH__property), &property, urids.map (LV2_PATCH__value), &value, 0);
        if (property == nullptr || value == nullptr || property->type != urids.map (LV2_ATOM__URID)
            || value->type != urids.map (LV2_ATOM__Float))
            continue;
        const std::string uri = urids.unmap (reinterpret_cast<const LV2_Atom_URID*> (property)->body);
        // Keeps only properties under the plug-in's own prefix, the form runBlock() builds for
        // outgoing sets.
        if (uri.rfind (prefix, 0) != 0)
            continue;
        // The map holds the latest value for each id, while the counter rises with every accepted
        // message, repeats included.
        announced[uri.substr (prefix.size())] = reinterpret_cast<const LV2_Atom_Float*> (value)->body;
        ++announcements;
    }
}

// Call after a successful instantiate(), which supplies the instance and the features. False means
// the world yielded no state for the URI.
bool Plugin::restorePreset (const std::string& presetUri)
{
    auto* node = lilv_new_uri (world, presetUri.c_str());
    auto* state = lilv_state_new_from_world (world, &urids.mapFeature, node);
    lilv_node_free (node);
    if (state == nullptr)
        return false;
    // Without a callback for port values, only the state properties reach the plug-in.
    lilv_state_restore (state, instance, nullptr, nullptr, 0, features.data());
    lilv_state_free (state);
    return true;
}
} // namespace lv2host
