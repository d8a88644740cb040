// The LV2 library's entry points. The framework's LV2 client (compiled with its two
// descriptor functions renamed, see lv2/CMakeLists.txt) does the hosting work; these
// wrappers add what it leaves out and LV2 hosts rely on:
// - activate resets the processor as the VST3's activation does, so a second bounce of
//   a session sounds exactly like the first;
// - block-length options given as 8-byte integers are understood (Audacity);
// - the host's own controls learn every parameter value: after instantiation, after
//   activation, after a state restore and on patch:Get.

#include <juce_audio_processors/juce_audio_processors.h>

// The LV2 headers are not written to our warning settings.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wparentheses")
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <atomic>
#include <cstring>
#include <vector>

extern "C" const LV2_Descriptor* juce_lv2_descriptor (uint32_t index);
extern "C" const LV2UI_Descriptor* juce_lv2ui_descriptor (uint32_t index);

namespace
{
// The processor the framework's client made last on this thread: the client creates it
// inside its instantiate through the renamed factory below, and keeps it private.
thread_local juce::AudioProcessor* processorJustMade = nullptr;
} // namespace

// The framework's LV2 client calls this instead of createPluginFilter.
juce::AudioProcessor* JUCE_CALLTYPE plumoLv2CreatePluginFilter()
{
    processorJustMade = createPluginFilter();
    return processorJustMade;
}

namespace
{
const juce::String ownUri { JucePlugin_LV2URI };

const LV2_Feature* findFeature (const LV2_Feature* const* features, const char* uri)
{
    for (auto f = features; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp ((*f)->URI, uri) == 0)
            return *f;
    return nullptr;
}

// The host's options with every integer block length as the framework reads it: a
// 4-byte atom:Int or an 8-byte atom:Long. Hosts also pass atom:Int with 8 bytes.
class NormalisedOptions
{
public:
    NormalisedOptions (const LV2_Options_Option* given, const LV2_URID_Map& map)
    {
        const auto atomInt = map.map (map.handle, LV2_ATOM__Int);
        const auto atomLong = map.map (map.handle, LV2_ATOM__Long);
        const LV2_URID lengths[] { map.map (map.handle, LV2_BUF_SIZE__maxBlockLength),
                                   map.map (map.handle, LV2_BUF_SIZE__minBlockLength),
                                   map.map (map.handle, LV2_BUF_SIZE__nominalBlockLength),
                                   map.map (map.handle, LV2_BUF_SIZE__sequenceSize) };
        for (auto o = given; o->key != 0 || o->value != nullptr; ++o)
            options.push_back (*o);
        values.reserve (options.size());
        for (auto& o : options)
        {
            const bool isLength = std::find (std::begin (lengths), std::end (lengths), o.key) != std::end (lengths);
            if (! isLength || o.value == nullptr || (o.type != atomInt && o.type != atomLong) || o.size != sizeof (int64_t))
                continue;
            int64_t v = 0;
            std::memcpy (&v, o.value, sizeof (v));
            values.push_back (v);
            o.type = atomLong;
            o.value = &values.back();
        }
        options.push_back (LV2_Options_Option { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr });
    }

    const LV2_Options_Option* get() const { return options.data(); }

private:
    std::vector<LV2_Options_Option> options;
    std::vector<int64_t> values;
};

// A copy of a host's feature list in which some features carry other data.
class ReplacedFeatures
{
public:
    ReplacedFeatures (const LV2_Feature* const* given, const char* uri, void* data)
    {
        for (auto f = given; f != nullptr && *f != nullptr; ++f)
            copies.push_back (std::strcmp ((*f)->URI, uri) == 0 ? LV2_Feature { (*f)->URI, data } : **f);
        for (auto& f : copies)
            list.push_back (&f);
        list.push_back (nullptr);
    }

    const LV2_Feature* const* get() const { return list.data(); }

private:
    std::vector<LV2_Feature> copies;
    std::vector<const LV2_Feature*> list;
};

struct Urids
{
    explicit Urids (const LV2_URID_Map& m)
        : atomObject (m.map (m.handle, LV2_ATOM__Object)),
          atomBlank (m.map (m.handle, LV2_ATOM__Blank)),
          atomSequence (m.map (m.handle, LV2_ATOM__Sequence)),
          atomUrid (m.map (m.handle, LV2_ATOM__URID)),
          patchGet (m.map (m.handle, LV2_PATCH__Get)),
          patchSet (m.map (m.handle, LV2_PATCH__Set)),
          patchProperty (m.map (m.handle, LV2_PATCH__property)),
          patchValue (m.map (m.handle, LV2_PATCH__value))
    {
    }

    LV2_URID atomObject, atomBlank, atomSequence, atomUrid, patchGet, patchSet, patchProperty, patchValue;
};

// One plug-in instance as the host holds it: the framework's instance and what these
// wrappers add to it.
struct Instance
{
    Instance (LV2_Handle innerIn, juce::AudioProcessor& processorIn, const LV2_URID_Map& mapIn)
        : inner (innerIn), processor (processorIn), map (mapIn), urids (mapIn),
          sampleRate (processorIn.getSampleRate()), blockSize (processorIn.getBlockSize()),
          inputPort ((uint32_t) (processorIn.getTotalNumInputChannels() + processorIn.getTotalNumOutputChannels())),
          outputPort (inputPort + 1)
    {
        lv2_atom_forge_init (&forge, &map);
        for (auto* p : processor.getParameters())
        {
            parameters.push_back (p);
            ranged.push_back (dynamic_cast<const juce::RangedAudioParameter*> (p));
            // The property URI the framework gives the parameter in the plug-in's description.
            const auto* withId = dynamic_cast<const juce::AudioProcessorParameterWithID*> (p);
            const auto id = juce::URL::addEscapeChars (withId != nullptr ? withId->paramID : juce::String (p->getParameterIndex()), true);
            parameterUrids.push_back (map.map (map.handle, (ownUri + ":" + id).toRawUTF8()));
        }
    }

    LV2_Handle inner;
    juce::AudioProcessor& processor;
    LV2_URID_Map map;
    Urids urids;
    LV2_Atom_Forge forge;
    double sampleRate;
    int blockSize;
    // The framework's port order: audio inputs, audio outputs, then the two atom ports.
    uint32_t inputPort, outputPort;
    const LV2_Atom_Sequence* input = nullptr;
    LV2_Atom_Sequence* output = nullptr;
    std::vector<juce::AudioProcessorParameter*> parameters;
    std::vector<const juce::RangedAudioParameter*> ranged;
    std::vector<LV2_URID> parameterUrids;
    // Set when the host's controls are to learn every value at the next run.
    std::atomic<bool> announceAll { true };
};

const LV2_Descriptor& framework() { return *juce_lv2_descriptor (0); }

// Calls fn for every event of a sequence, in order.
template <typename Fn>
void forEachEvent (const LV2_Atom_Sequence* seq, Fn&& fn)
{
    for (auto* e = lv2_atom_sequence_begin (&seq->body); ! lv2_atom_sequence_is_end (&seq->body, seq->atom.size, e);
         e = lv2_atom_sequence_next (e))
        fn (*e);
}

bool asksForValues (const Instance& in, const LV2_Atom_Sequence* seq)
{
    if (seq == nullptr || seq->atom.type != in.urids.atomSequence)
        return false;
    bool asked = false;
    forEachEvent (seq, [&] (const LV2_Atom_Event& event)
    {
        asked = asked || ((event.body.type == in.urids.atomObject || event.body.type == in.urids.atomBlank)
                          && reinterpret_cast<const LV2_Atom_Object*> (&event.body)->body.otype == in.urids.patchGet);
    });
    return asked;
}

// Appends one patch:Set per parameter, with its plain value, to the events the
// framework wrote. Stops quietly where the host's buffer ends.
void announceValues (Instance& in, uint32_t capacity)
{
    auto* seq = in.output;
    if (seq == nullptr || seq->atom.type != in.urids.atomSequence || seq->atom.size < sizeof (LV2_Atom_Sequence_Body))
        return;

    // A value the framework announced in this run already is not repeated.
    const auto announcedAlready = [&] (LV2_URID property)
    {
        bool found = false;
        forEachEvent (seq, [&] (const LV2_Atom_Event& event)
        {
            if (event.body.type != in.urids.atomObject)
                return;
            const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event.body);
            const LV2_Atom* key = nullptr;
            lv2_atom_object_get (object, in.urids.patchProperty, &key, 0);
            found = found
                 || (object->body.otype == in.urids.patchSet && key != nullptr && key->type == in.urids.atomUrid
                     && reinterpret_cast<const LV2_Atom_URID*> (key)->body == property);
        });
        return found;
    };

    int64_t lastTime = 0;
    forEachEvent (seq, [&] (const LV2_Atom_Event& event) { lastTime = juce::jmax (lastTime, event.time.frames); });

    for (size_t i = 0; i < in.parameters.size(); ++i)
    {
        if (announcedAlready (in.parameterUrids[i]))
            continue;
        const float normalised = in.parameters[i]->getValue();
        const float value = in.ranged[i] != nullptr ? in.ranged[i]->convertFrom0to1 (normalised) : normalised;

        alignas (8) uint8_t body[128];
        lv2_atom_forge_set_buffer (&in.forge, body, sizeof (body));
        LV2_Atom_Forge_Frame frame;
        lv2_atom_forge_object (&in.forge, &frame, 0, in.urids.patchSet);
        lv2_atom_forge_key (&in.forge, in.urids.patchProperty);
        lv2_atom_forge_urid (&in.forge, in.parameterUrids[i]);
        lv2_atom_forge_key (&in.forge, in.urids.patchValue);
        lv2_atom_forge_float (&in.forge, value);
        lv2_atom_forge_pop (&in.forge, &frame);

        const auto* atom = reinterpret_cast<const LV2_Atom*> (body);
        const uint32_t eventSize = lv2_atom_pad_size ((uint32_t) sizeof (LV2_Atom_Event) + atom->size);
        if (seq->atom.size + eventSize > capacity)
            return;
        auto* event = reinterpret_cast<LV2_Atom_Event*> (reinterpret_cast<uint8_t*> (&seq->body) + seq->atom.size);
        event->time.frames = lastTime;
        std::memcpy (&event->body, atom, sizeof (LV2_Atom) + atom->size);
        seq->atom.size += eventSize;
    }
}

LV2_Handle instantiate (const LV2_Descriptor*, double sampleRate, const char* bundlePath, const LV2_Feature* const* features)
{
    const auto* mapFeature = findFeature (features, LV2_URID__map);
    const auto* optionsFeature = findFeature (features, LV2_OPTIONS__options);
    if (mapFeature == nullptr || mapFeature->data == nullptr || optionsFeature == nullptr || optionsFeature->data == nullptr)
        return nullptr;
    const auto& map = *static_cast<const LV2_URID_Map*> (mapFeature->data);

    NormalisedOptions options (static_cast<const LV2_Options_Option*> (optionsFeature->data), map);
    ReplacedFeatures withOptions (features, LV2_OPTIONS__options, const_cast<LV2_Options_Option*> (options.get()));

    processorJustMade = nullptr;
    auto* inner = framework().instantiate (&framework(), sampleRate, bundlePath, withOptions.get());
    auto* processor = std::exchange (processorJustMade, nullptr);
    if (inner == nullptr)
        return nullptr;
    if (processor == nullptr)
    {
        framework().cleanup (inner);
        return nullptr;
    }
    return new Instance (inner, *processor, map);
}

void connectPort (LV2_Handle handle, uint32_t port, void* data)
{
    auto& in = *static_cast<Instance*> (handle);
    if (port == in.inputPort)
        in.input = static_cast<const LV2_Atom_Sequence*> (data);
    else if (port == in.outputPort)
        in.output = static_cast<LV2_Atom_Sequence*> (data);
    framework().connect_port (in.inner, port, data);
}

// As the VST3 does on activation: the processor prepared afresh for the host's rate and
// block length, so every activation starts from the same state.
void activate (LV2_Handle handle)
{
    auto& in = *static_cast<Instance*> (handle);
    framework().activate (in.inner);
    in.processor.setRateAndBufferSizeDetails (in.sampleRate, in.blockSize);
    in.processor.prepareToPlay (in.sampleRate, in.blockSize);
    in.announceAll = true;
}

// As the VST3 does when processing stops and it is deactivated.
void deactivate (LV2_Handle handle)
{
    auto& in = *static_cast<Instance*> (handle);
    framework().deactivate (in.inner);
    in.processor.reset();
    in.processor.releaseResources();
}

void run (LV2_Handle handle, uint32_t frames)
{
    auto& in = *static_cast<Instance*> (handle);
    const bool asked = asksForValues (in, in.input);
    // The host sets the output sequence's size to the room it has, before every run.
    const uint32_t capacity = in.output != nullptr ? in.output->atom.size : 0;
    framework().run (in.inner, frames);
    if (in.announceAll.exchange (false) || asked)
        announceValues (in, capacity);
}

void cleanup (LV2_Handle handle)
{
    auto* in = static_cast<Instance*> (handle);
    framework().cleanup (in->inner);
    delete in;
}

const LV2_State_Interface& frameworkState()
{
    return *static_cast<const LV2_State_Interface*> (framework().extension_data (LV2_STATE__interface));
}

LV2_State_Status saveState (LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state, uint32_t flags, const LV2_Feature* const* features)
{
    return frameworkState().save (static_cast<Instance*> (handle)->inner, store, state, flags, features);
}

LV2_State_Status restoreState (LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state, uint32_t flags, const LV2_Feature* const* features)
{
    auto& in = *static_cast<Instance*> (handle);
    const auto status = frameworkState().restore (in.inner, retrieve, state, flags, features);
    in.announceAll = true;
    return status;
}

const void* extensionData (const char* uri)
{
    static const LV2_State_Interface state { saveState, restoreState };
    if (std::strcmp (uri, LV2_STATE__interface) == 0)
        return &state;
    return framework().extension_data (uri);
}

// The window: the framework's, given the framework's own instance for instance-access.
LV2UI_Handle instantiateUi (const LV2UI_Descriptor*, const char* pluginUri, const char* bundlePath, LV2UI_Write_Function write,
                            LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features)
{
    const auto* access = findFeature (features, LV2_INSTANCE_ACCESS_URI);
    if (access == nullptr || access->data == nullptr)
        return nullptr;
    ReplacedFeatures withInner (features, LV2_INSTANCE_ACCESS_URI, static_cast<Instance*> (access->data)->inner);
    const auto& ui = *juce_lv2ui_descriptor (0);
    return ui.instantiate (&ui, pluginUri, bundlePath, write, controller, widget, withInner.get());
}
} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    if (index != 0)
        return nullptr;
    static const LV2_Descriptor descriptor { framework().URI, instantiate, connectPort, activate, run,
                                             deactivate, cleanup, extensionData };
    return &descriptor;
}

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    if (index != 0)
        return nullptr;
    static const LV2UI_Descriptor descriptor = []
    {
        auto d = *juce_lv2ui_descriptor (0);
        d.instantiate = instantiateUi;
        return d;
    }();
    return &descriptor;
}
