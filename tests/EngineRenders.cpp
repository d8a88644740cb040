/*
 * Renders synthesised material through AirEngine under fixed settings and reduces the outcome to a
 * 64-bit hash, so that a change in the engine's results shows up as a different number.
 * pinnedCases lists the setting combinations for a preset, renderCase runs one of them in uneven
 * slices, and hashRender folds in the audio, the values published along the way and the air
 * energy. The material comes from fixed seeds and formulas, and makeMaterial keeps one master copy
 * per material and rate behind a mutex. Anything that alters the material, the slicing or the
 * order of published values alters the hashes too.
 */
#include "tests/EngineRenders.h"

#include "core/DemoChords.h"
#include "core/Presets.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

namespace test
{
namespace
{
constexpr double kPi = 3.14159265358979323846;

// The state must start non-zero: from 0 the shifts and xors give 0 for ever. Both callers seed it
// with a constant, so the noise repeats exactly from run to run.
uint32_t xorshift (uint32_t& s)
{
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

// Reading the 32 bits as signed and dividing by 2^31 gives -1 to 1. The top end is reachable,
// because the largest int32 rounds up to 2^31 as a float.
float bipolar (uint32_t& s) { return (float) (int32_t) xorshift (s) / 2147483648.0f; }

// Kicks and snares with long silences between them, so the silence gate engages and the
// followers decay before the next hit.
void drums (double rate, std::vector<float> (&ch)[2])
{
    const int n = (int) (0.6 * rate);
    ch[0].assign ((size_t) n, 0.0f);
    ch[1].assign ((size_t) n, 0.0f);
    // Hits last 0.07 s, so the gaps are 0.05 s and then 0.31 s. Only the second is longer than the
    // engine's quiet limit of 0.15 s.
    const double hits[] = { 0.0, 0.12, 0.5 };
    uint32_t seed = 0x2545f491u;
    for (int h = 0; h < 3; ++h)
    {
        const int start = (int) (hits[h] * rate);
        const int length = (int) (0.07 * rate);
        const bool snare = h == 1;
        for (int i = 0; i < length && start + i < n; ++i)
        {
            const double t = i / rate;
            const float body = (float) (0.8 * std::exp (-t / 0.03) * std::sin (2.0 * kPi * (snare ? 180.0 : 55.0) * t));
            const float rattle = (float) (std::exp (-t / (snare ? 0.02 : 0.004))) * bipolar (seed) * (snare ? 0.5f : 0.2f);
            ch[0][(size_t) (start + i)] = body + rattle;
            // More rattle and less body than channel 0, so the two channels differ in content and
            // not just in level.
            ch[1][(size_t) (start + i)] = 0.8f * body + 1.2f * rattle;
        }
    }
}

// A bass line of four notes with a little noise on top, so the sub tracker locks on.
void bass (double rate, std::vector<float> (&ch)[2])
{
    const int n = (int) (0.4 * rate);
    ch[0].resize ((size_t) n);
    ch[1].resize ((size_t) n);
    const double notes[] = { 55.0, 41.2, 73.4, 61.7 };
    uint32_t seed = 0x9e3779b9u;
    double phase = 0.0;
    for (int i = 0; i < n; ++i)
    {
        // The integer division picks the note: with n = 19200 at 48 kHz, i = 4799 still gives 0
        // and i = 4800 gives 1. As i stays below n, the index never passes 3.
        const double f = notes[(size_t) ((i * 4) / n)];
        // Phase is summed rather than computed from i, so the wave stays continuous where the note
        // changes and no click reaches the engine.
        phase += f / rate;
        const double x = std::sin (2.0 * kPi * phase) + 0.3 * std::sin (4.0 * kPi * phase) + 0.1 * std::sin (6.0 * kPi * phase);
        const float hiss = 0.01f * bipolar (seed);
        ch[0][(size_t) i] = 0.45f * (float) x + hiss;
        // The hiss has the opposite sign here, so it cancels in the sum of the channels while the
        // bass stays identical in both.
        ch[1][(size_t) i] = 0.45f * (float) x - hiss;
    }
}

// Hashes byte by byte in the FNV-1a manner, xor first and then multiply. It works on the raw bits,
// so 0.0 and -0.0 count as different, and the order of calls matters.
void put (uint64_t& h, const void* data, size_t bytes)
{
    const auto* p = static_cast<const unsigned char*> (data);
    for (size_t i = 0; i < bytes; ++i)
    {
        h ^= p[i];
        h *= 0x100000001b3ull;
    }
}

void synthesise (Material material, double rate, std::vector<float> (&ch)[2])
{
    switch (material)
    {
        case Material::chords:
        {
            const int n = (int) (0.4 * rate);
            ch[0].assign ((size_t) n, 0.0f);
            ch[1].assign ((size_t) n, 0.0f);
            DemoChords demo;
            demo.prepare (rate);
            float* ptrs[2] = { ch[0].data(), ch[1].data() };
            demo.render (ptrs, 2, n);
            for (auto& x : ch[1]) // a little apart, so the channels differ
                x *= 0.85f;
            break;
        }
        case Material::drums: drums (rate, ch); break;
        case Material::bass: bass (rate, ch); break;
        case Material::pause:
        {
            // Bass for 0.4 s, 3 s of exact zeros, then drums for 0.6 s: long enough for the
            // engine's state to die away before sound returns. pinnedCases leaves this material
            // out.
            std::vector<float> first[2], last[2];
            bass (rate, first);
            drums (rate, last);
            for (int c = 0; c < 2; ++c)
            {
                ch[c] = first[c];
                ch[c].resize (ch[c].size() + (size_t) (3.0 * rate), 0.0f);
                ch[c].insert (ch[c].end(), last[c].begin(), last[c].end());
            }
            break;
        }
    }
}
} // namespace

// Every case of a preset renders the same few pieces of material, three times each; each is
// synthesised once per process and copied from then on.
void makeMaterial (Material material, double rate, std::vector<float> (&ch)[2])
{
    struct Made
    {
        Material material;
        double rate;
        std::vector<float> channels[2];
    };
    static std::mutex lock;
    static std::vector<std::unique_ptr<Made>> made;

    // Held until the copies at the end are done, since an insert by another thread could
    // reallocate the vector and invalidate found.
    const std::lock_guard<std::mutex> hold (lock);
    auto found = std::find_if (made.begin(), made.end(),
                               [&] (const auto& m) { return m->material == material && m->rate == rate; });
    if (found == made.end())
    {
        auto m = std::make_unique<Made>();
        m->material = material;
        m->rate = rate;
        synthesise (material, rate, m->channels);
        // insert returns the position of the new entry, so both paths reach the copies with a
        // valid iterator. The caller gets copies because renderCase processes its buffers in
        // place.
        found = made.insert (made.end(), std::move (m));
    }
    ch[0] = (*found)->channels[0];
    ch[1] = (*found)->channels[1];
}

Render renderCase (const RenderCase& c, AirEngine::Lanes lanes, float silenceFloor)
{
    // Flushes denormals to zero until the function returns, so decaying state can reach the exact
    // 0 that the settled test asks for.
    juce::ScopedNoDenormals noDenormals;
    auto engine = std::make_unique<AirEngine>();
    engine->lanes = lanes;
    engine->silenceFloor = silenceFloor;
    engine->pendingPreset = &getPresets()[(size_t) c.preset];
    engine->air = 0.6f;
    engine->tone = 0.2f;
    engine->range = 0.6f;
    engine->grain = c.grain;
    engine->grainType = c.grainType;
    engine->crunch = c.crunch;
    engine->listen = c.listen;
    // Comes after the settings because prepare is what takes up pendingPreset; the render then
    // starts on that preset with no fade.
    engine->prepare (c.sampleRate);

    Render r;
    makeMaterial (c.material, c.sampleRate, r.out);
    const int n = (int) r.out[0].size();
    // A mono render leaves channel 1 empty, so it adds nothing to the hash.
    if (c.numChannels == 1)
        r.out[1].clear();

    // Slices of varying length, as host blocks that are no multiple of 64 give.
    static constexpr int kSlices[] = { 64, 64, 23, 64, 41, 64, 7 };
    int position = 0;
    for (int s = 0; position < n; ++s)
    {
        // The seven lengths add up to 327 and repeat; the last slice shrinks to fit. With n =
        // 19200, 58 rounds cover 18966 samples, four more slices cover 215, and the next is cut
        // from 41 to 19.
        const int length = std::min (kSlices[s % 7], n - position);
        float* ptrs[2] = { r.out[0].data() + position, c.numChannels > 1 ? r.out[1].data() + position : nullptr };
        engine->process (ptrs, c.numChannels, length);
        // Four values per slice, in this order; the hash depends on both the order and the slice
        // count.
        r.published.push_back (engine->subHz.load());
        r.published.push_back (engine->airLowHz.load());
        r.published.push_back (engine->airHighHz.load());
        r.published.push_back (engine->getSmoothedGrain());
        position += length;

        const auto& a = engine->getAnalysis();
        const auto& k = engine->getCrunch();
        // Compares with exactly 0, not a small threshold: a single follower or filter state still
        // decaying keeps this false.
        const bool settled = a.peak == 0.0f && a.env == 0.0f && a.slowEnv == 0.0f && a.fastEnv == 0.0f
                          && a.texture1 == 0.0f && a.texture2 == 0.0f && a.textureAvg == 0.0f
                          && k.subPeak == 0.0f && k.fullPeak == 0.0f && k.dominance == 0.0f
                          && k.subHp.ic1eq == 0.0f && k.subLp1.ic1eq == 0.0f && k.subLp2.ic1eq == 0.0f;
        // Records the end of the first settled slice after 0.5 s, in seconds. That skips the
        // start, where state may still be zero, and the bass that opens the pause material. Chords
        // and bass alone last 0.4 s and never get here.
        if (settled && r.settledAt < 0.0 && position > (int) (0.5 * c.sampleRate))
            r.settledAt = position / c.sampleRate;
    }
    // Appended in storage order, not in time order, so the ring's write position affects the hash
    // as well.
    for (int i = 0; i < AirEngine::kScopeSize; ++i)
        r.published.push_back (engine->scopeAir[i].load());
    r.airEnergy = engine->airEnergy;
    return r;
}

// Starts from the h passed in, so renders can be chained into one hash by handing each result to
// the next call. A change in the last bit of a single sample is enough to change the result.
uint64_t hashRender (const Render& r, uint64_t h)
{
    for (const auto& ch : r.out)
        put (h, ch.data(), ch.size() * sizeof (float));
    put (h, r.published.data(), r.published.size() * sizeof (float));
    put (h, &r.airEnergy, sizeof (double));
    return h;
}

// Gives 185 cases per preset: for each of the 5 grain settings, 3 rates * 3 materials * 2 crunch
// amounts * 2 listen states = 36 stereo cases, plus one mono case.
std::vector<RenderCase> pinnedCases (int preset)
{
    std::vector<RenderCase> cases;
    const struct { int type; float amount; } grains[] = { { 0, 0.0f }, { 0, 1.0f }, { 1, 1.0f }, { 2, 1.0f }, { 3, 1.0f } };
    for (auto g : grains)
    {
        for (double rate : { 44100.0, 48000.0, 96000.0 })
            for (auto m : { Material::chords, Material::drums, Material::bass })
                for (float crunch : { 0.0f, 1.0f })
                    for (bool listen : { false, true })
                        cases.push_back ({ preset, g.type, g.amount, crunch, listen, rate, m, 2 });

        // One channel only, as a mono track gives.
        cases.push_back ({ preset, g.type, g.amount, 1.0f, false, 48000.0, Material::drums, 1 });
    }
    return cases;
}
} // namespace test
