#include "TestSupport.h"

#include "tools/FieldScene.h"
#include "ui/Field.h"
#include "ui/Palette.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using plumo::ui::PlumoField;

namespace
{
constexpr double rate = 48000.0;
constexpr double binHz = rate / 2048.0;  // 23.4375 Hz
constexpr int fieldWidth = 712, fieldHeight = 238; // as the window places it
constexpr float plotWidth = 684.0f;      // 712 - 2 x 14
constexpr float plotBottom = 211.0f;     // 14 + (238 - 14 - 27)
constexpr float hannSum = 1023.5f;       // sum of the symmetric 2048-point Hann window

// The band value the display shows for a sine of `amplitude` that sits exactly on a bin:
// its bin reads amplitude x hannSum / 2 against a full scale of 512, and -96..-18 dB span 0..1.
float bandValueOfOnBinSine (float amplitude)
{
    const float db = 20.0f * std::log10 (amplitude * hannSum / 2.0f / 512.0f);
    return juce::jlimit (0.0f, 1.0f, (db + 96.0f) / 78.0f);
}

// The band that holds frequency f: 110 bands from 60 Hz, equal on a log scale up to 20 kHz.
int bandOf (double hz)
{
    return (int) std::floor (110.0 * std::log (hz / 60.0) / std::log (333.33334));
}

// Fills a scope ring with `signal` (its last sample the newest) and points the write
// position just after it, as the engine leaves them.
void writeRing (AirEngine& engine, std::atomic<float>* ring, const test::Signal& signal)
{
    const int size = AirEngine::kScopeSize;
    for (int i = 0; i < size; ++i)
        ring[i].store (i < (int) signal.size() ? signal[(size_t) i] : 0.0f);
    engine.scopeWrite.store (0);
}

// Counts the field's repaint requests: a component asks its cached image first.
struct RepaintCounter : juce::CachedComponentImage
{
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { ++requests; return false; }
    bool invalidate (const juce::Rectangle<int>&) override { ++requests; return false; }
    void releaseResources() override {}
    int requests = 0;
};

// A synthetic left-button event at `x` on the component, with the press that began it at `downX`.
juce::MouseEvent mouseAt (juce::Component& c, float x, float downX, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { x, 100.0f },
                             juce::ModifierKeys::leftButtonModifier, juce::MouseInputSource::defaultPressure,
                             juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
                             juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY,
                             &c, &c, now, { downX, 100.0f }, now, clicks, x != downX);
}

// The gestures and value changes of one parameter, in order: "begin", "end" or the value.
struct ParameterLog : juce::AudioProcessorParameter::Listener
{
    explicit ParameterLog (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~ParameterLog() override { parameter.removeListener (this); }

    void parameterValueChanged (int, float value) override { events.push_back (juce::String (value, 4).toStdString()); }
    void parameterGestureChanged (int, bool starting) override { events.push_back (starting ? "begin" : "end"); }

    juce::AudioProcessorParameter& parameter;
    std::vector<std::string> events;
};

// A field on a prepared processor, placed as the window places it and visible, so that its
// repaint requests reach the counter.
class FieldTest : public testing::Test
{
protected:
    FieldTest() : FieldTest (test::makeProcessor (rate)) {}

    explicit FieldTest (std::unique_ptr<PlumoProcessor> p)
        : processor (std::move (p)),
          engine (processor->engine),
          field (std::make_unique<PlumoField> (*processor))
    {
        place (*field, fieldHeight);
    }

    void place (PlumoField& f, int height)
    {
        f.setBounds (0, 0, fieldWidth, height);
        f.setVisible (true);
        counter = new RepaintCounter();
        f.setCachedComponentImage (counter); // the field owns it
        counter->requests = 0;               // setting it asked for one
    }

    // Air in every band: loud noise in the air ring and the level the processor publishes.
    void feedAir (float level = 0.05f)
    {
        writeRing (engine, engine.scopeAir, test::noise (AirEngine::kScopeSize, 0.5f));
        processor->airLevel.store (level);
    }

    void setParameter (const char* id, float plainValue) { test::setParameter (*processor, id, plainValue); }
    float tone() { return test::parameterValue (*processor, "tone"); }

    std::unique_ptr<PlumoProcessor> processor;
    AirEngine& engine;
    std::unique_ptr<PlumoField> field;
    RepaintCounter* counter = nullptr;
};
} // namespace

// ---------------------------------------------------------------------------------------
// Band analysis of the scope rings

struct SineRow
{
    const char* name;
    int bin;         // the sine sits exactly on this bin at 48 kHz
    float amplitude; // 1 is full scale
    bool airRing;
};

class FieldBands : public FieldTest, public testing::WithParamInterface<SineRow> {};

TEST_P (FieldBands, aSineLandsInItsBandAtItsLevel)
{
    const auto row = GetParam();
    const double hz = row.bin * binHz;
    writeRing (engine, row.airRing ? engine.scopeAir : engine.scopeIn, test::sine (hz, rate, AirEngine::kScopeSize, row.amplitude));
    field->tick (0.0f);

    const auto& bands = row.airRing ? field->getAirRaw() : field->getDryRaw();
    const auto& other = row.airRing ? field->getDryRaw() : field->getAirRaw();
    const int b = bandOf (hz);
    EXPECT_NEAR (bands[(size_t) b], bandValueOfOnBinSine (row.amplitude), 0.004f) << "band " << b;
    EXPECT_LT (bands[(size_t) b - 1], bands[(size_t) b]);
    EXPECT_LT (bands[(size_t) b + 1], bands[(size_t) b]);
    // A band whose bins all lie more than 3 bins from the sine's sees only the window's leakage.
    for (int i = 0; i < 110; ++i)
    {
        const double lo = 60.0 * std::pow (333.33334, i / 110.0) / binHz, hi = 60.0 * std::pow (333.33334, (i + 1) / 110.0) / binHz;
        if (lo > row.bin + 3 || hi < row.bin - 3)
        {
            EXPECT_LT (bands[(size_t) i], bands[(size_t) b] - 0.3f) << "band " << i << " far from the sine";
        }
    }
    EXPECT_EQ (*std::max_element (other.begin(), other.end()), 0.0f) << "the other ring is silent";
}

INSTANTIATE_TEST_SUITE_P (Field, FieldBands, testing::Values (
    SineRow { "fullScaleInputAt3kReadsOne", 128, 1.0f, false },
    SineRow { "minus20dbInput", 128, 0.1f, false },
    SineRow { "minus60dbInputIs40dbLower", 128, 0.001f, false },
    SineRow { "minus20dbAirAt9k", 384, 0.1f, true },
    SineRow { "minus20dbInputAt94HzBetweenBins", 4, 0.1f, false },
    SineRow { "minus60dbAirAt188HzBetweenBins", 8, 0.001f, true }),
    [] (const testing::TestParamInfo<SineRow>& row) { return std::string (row.param.name); });

TEST_F (FieldTest, silenceReadsZeroInEveryBand)
{
    writeRing (engine, engine.scopeIn, test::Signal (4096, 0.0f));
    writeRing (engine, engine.scopeAir, test::Signal (4096, 0.0f));
    field->tick (0.0f);
    for (int b = 0; b < 110; ++b)
    {
        EXPECT_EQ (field->getDryRaw()[(size_t) b], 0.0f);
        EXPECT_EQ (field->getAirRaw()[(size_t) b], 0.0f);
    }
}

TEST_F (FieldTest, readsTheNewest2048SamplesBeforeTheWritePosition)
{
    // Old samples: a loud 3 kHz sine; the newest 2048: a quiet 727 Hz one, wrapped round the ring end.
    const auto loud = test::sine (128 * binHz, rate, 4096, 1.0f);
    const auto quiet = test::sine (31 * binHz, rate, 4096, 0.01f);
    const int w = 1000;
    for (int i = 0; i < 4096; ++i)
    {
        const int age = (w - 1 - i + 4096) & 4095; // 0 = newest
        engine.scopeIn[i].store (age < 2048 ? quiet[(size_t) (2047 - age)] : loud[(size_t) i]);
    }
    engine.scopeWrite.store (w);
    field->tick (0.0f);

    const auto& bands = field->getDryRaw();
    EXPECT_NEAR (bands[(size_t) bandOf (31 * binHz)], bandValueOfOnBinSine (0.01f), 0.004f);
    EXPECT_LT (bands[(size_t) bandOf (128 * binHz)], 0.2f);
}

struct ScopeRateRow
{
    const char* name;
    double sampleRate;
    int expectedBin; // of a 3 kHz-at-48 kHz ring
};

class FieldRates : public testing::TestWithParam<ScopeRateRow> {};

TEST_P (FieldRates, aRateThatIsNotPositiveCountsAs48k)
{
    auto processor = test::makeProcessor (rate);
    processor->setRateAndBufferSizeDetails (GetParam().sampleRate, 512);
    PlumoField field (*processor);
    writeRing (processor->engine, processor->engine.scopeIn, test::sine (128 * binHz, rate, 4096, 0.1f));
    field.tick (0.0f);

    const int b = bandOf (GetParam().expectedBin * binHz);
    const auto& bands = field.getDryRaw();
    EXPECT_EQ (std::max_element (bands.begin(), bands.end()) - bands.begin(), b);
    EXPECT_NEAR (bands[(size_t) b], bandValueOfOnBinSine (0.1f), 0.004f);
}

INSTANTIATE_TEST_SUITE_P (Field, FieldRates, testing::Values (
    ScopeRateRow { "zero", 0.0, 128 },
    ScopeRateRow { "negative", -44100.0, 128 },
    ScopeRateRow { "at48k", 48000.0, 128 },
    ScopeRateRow { "at96kTheSameRingIsAnOctaveHigher", 96000.0, 256 }),
    [] (const testing::TestParamInfo<ScopeRateRow>& row) { return std::string (row.param.name); });

// ---------------------------------------------------------------------------------------
// The per-frame step

TEST_F (FieldTest, theFirstTickAnalysesAndRepaintsThenEvery22Ms)
{
    writeRing (engine, engine.scopeIn, test::sine (128 * binHz, rate, 4096, 1.0f));
    field->tick (0.0f);
    EXPECT_EQ (field->getDryRaw()[74], 1.0f);
    EXPECT_EQ (counter->requests, 1);

    // Within 22 ms of the last analysis the ring is not read again.
    writeRing (engine, engine.scopeIn, test::Signal (4096, 0.0f));
    field->tick (0.012f);
    EXPECT_EQ (field->getDryRaw()[74], 1.0f);
    field->tick (0.009f);
    EXPECT_EQ (field->getDryRaw()[74], 1.0f);
    field->tick (0.002f);
    EXPECT_EQ (field->getDryRaw()[74], 0.0f);
}

struct StepRow
{
    const char* name;
    float dt;
    float effectiveDt;
};

class FieldSteps : public FieldTest, public testing::WithParamInterface<StepRow> {};

TEST_P (FieldSteps, dtIsClampedToATenthOfASecond)
{
    // From 0 towards a full-scale band, one step rises by the attack 1 - exp (-dt / 45 ms).
    writeRing (engine, engine.scopeIn, test::sine (128 * binHz, rate, 4096, 1.0f));
    field->tick (GetParam().dt);
    EXPECT_NEAR (field->getDrySmooth()[74], 1.0f - std::exp (-GetParam().effectiveDt / 0.045f), 1.0e-6f);
    EXPECT_EQ (field->getDryRaw()[74], 1.0f) << "the first step analyses whatever its dt";
}

INSTANTIATE_TEST_SUITE_P (Field, FieldSteps, testing::Values (
    StepRow { "aFrame", 0.016f, 0.016f },
    StepRow { "aTenth", 0.1f, 0.1f },
    StepRow { "fiveSecondsCountAsATenth", 5.0f, 0.1f },
    StepRow { "negativeCountsAsZero", -1.0f, 0.0f },
    StepRow { "notANumberCountsAsZero", std::nanf (""), 0.0f }),
    [] (const testing::TestParamInfo<StepRow>& row) { return std::string (row.param.name); });

struct RepaintRow
{
    const char* name;
    int framesPerSecond;
    bool sound;
    int lowest, highest; // repaints over two seconds
};

class FieldRepaints : public FieldTest, public testing::WithParamInterface<RepaintRow> {};

TEST_P (FieldRepaints, aQuietFieldRepaintsAbout30TimesASecond)
{
    const auto row = GetParam();
    if (row.sound)
        writeRing (engine, engine.scopeIn, test::sine (128 * binHz, rate, 4096, 0.1f));

    const float dt = 1.0f / (float) row.framesPerSecond;
    for (int i = 0; i < row.framesPerSecond; ++i) // a second to settle
        field->tick (dt);
    counter->requests = 0;
    for (int i = 0; i < 2 * row.framesPerSecond; ++i)
        field->tick (dt);

    EXPECT_GE (counter->requests, row.lowest);
    EXPECT_LE (counter->requests, row.highest);
}

INSTANTIATE_TEST_SUITE_P (Field, FieldRepaints, testing::Values (
    RepaintRow { "quietAt60Hz", 60, false, 58, 61 },
    RepaintRow { "quietAt120Hz", 120, false, 56, 61 },
    RepaintRow { "quietAt144Hz", 144, false, 56, 61 },
    RepaintRow { "soundAt60HzEveryFrame", 60, true, 120, 120 },
    RepaintRow { "soundAt144HzEveryFrame", 144, true, 288, 288 }),
    [] (const testing::TestParamInfo<RepaintRow>& row) { return std::string (row.param.name); });

class FieldTones : public FieldTest, public testing::WithParamInterface<float> {};

TEST_P (FieldTones, theShownBandFollowsToneAtOnce)
{
    // The engine publishes the band it computed from some sound, with the tone it used.
    test::run (*processor, test::noise (24000, 0.2f));
    const float low = engine.airLowHz.load(), high = engine.airHighHz.load(), used = engine.airTone.load();
    ASSERT_GT (high, low);

    setParameter ("tone", GetParam());
    field->tick (0.016f);
    const float shift = std::exp2 (GetParam() - used);
    EXPECT_NEAR (field->getShownLowHz(), low * shift, low * shift * 1.0e-5f);
    EXPECT_NEAR (field->getShownHighHz(), high * shift, high * shift * 1.0e-5f);
}

INSTANTIATE_TEST_SUITE_P (Field, FieldTones, testing::Values (-1.0f, -0.3f, 0.0f, 0.5f, 1.0f));

// ---------------------------------------------------------------------------------------
// Particles

struct GrainRow
{
    const char* name;
    float grain;
    bool airInRing;
    float level; // the processor's published RMS of the air
    bool spawns;
};

class FieldGrain : public FieldTest, public testing::WithParamInterface<GrainRow> {};

TEST_P (FieldGrain, particlesNeedGrainAirAndLevelAndTheCreditStaysAtZeroWithout)
{
    const auto row = GetParam();
    if (row.airInRing)
        feedAir (row.level);
    processor->airLevel.store (row.level);
    setParameter ("grain", row.grain);

    size_t most = 0;
    for (int i = 0; i < 120; ++i)
    {
        field->tick (1.0f / 60.0f);
        most = std::max (most, field->getParticles().size());
        if (! row.spawns)
        {
            ASSERT_EQ (field->getSpawnCredit(), 0.0f) << "frame " << i;
        }
    }
    if (row.spawns)
        EXPECT_GT (most, 20u);
    else
        EXPECT_EQ (most, 0u);
}

INSTANTIATE_TEST_SUITE_P (Field, FieldGrain, testing::Values (
    GrainRow { "grainZero", 0.0f, true, 0.05f, false },
    GrainRow { "grainSmall", 0.05f, true, 0.05f, true },
    GrainRow { "grainDefault", 0.35f, true, 0.05f, true },
    GrainRow { "aLevelButNoAirInTheRing", 1.0f, false, 0.05f, false },
    GrainRow { "airInTheRingAtMinus100Db", 1.0f, true, 1.0e-5f, false }),
    [] (const testing::TestParamInfo<GrainRow>& row) { return std::string (row.param.name); });

struct StallRow
{
    const char* name;
    float dt;
};

class FieldCap : public FieldTest, public testing::WithParamInterface<StallRow> {};

TEST_P (FieldCap, atMost600ParticlesAndACreditOfAtMost4)
{
    // Long-lived cloud specks at full grain and level outnumber the cap within seconds.
    feedAir (0.1f);
    setParameter ("grain", 1.0f);
    setParameter ("grainType", 3.0f);
    int framesAtCap = 0;
    for (int i = 0; i < 400; ++i)
    {
        field->tick (GetParam().dt);
        ASSERT_LE (field->getParticles().size(), 600u);
        ASSERT_LE (field->getSpawnCredit(), 4.0f);
        // Each frame owes more than 4 particles, so a credit left at 4 means the cap held them back.
        if (field->getSpawnCredit() == 4.0f)
            ++framesAtCap;
    }
    EXPECT_GT (framesAtCap, 10);
}

INSTANTIATE_TEST_SUITE_P (Field, FieldCap, testing::Values (
    StallRow { "frames", 1.0f / 60.0f },
    StallRow { "stalls", 0.1f },
    StallRow { "longStallsCountAsATenth", 2.0f }),
    [] (const testing::TestParamInfo<StallRow>& row) { return std::string (row.param.name); });

TEST_F (FieldTest, everyVhsParticleIsAHorizontalStreak3To10PixelsWide)
{
    feedAir();
    setParameter ("grain", 1.0f);
    setParameter ("grainType", 1.0f);
    size_t seen = 0;
    float narrowest = 100.0f, widest = 0.0f;
    for (int i = 0; i < 240; ++i)
    {
        field->tick (1.0f / 60.0f);
        for (const auto& p : field->getParticles())
        {
            ASSERT_EQ (p.h, 1.0f);
            ASSERT_EQ (p.vy, 0.0f);
            narrowest = std::min (narrowest, p.w);
            widest = std::max (widest, p.w);
        }
        seen += field->getParticles().size();
    }
    EXPECT_GT (seen, 1000u);
    EXPECT_GE (narrowest, 3.0f);
    EXPECT_LE (widest, 10.0f);
    EXPECT_LT (narrowest, 3.5f) << "the widths spread over the whole range";
    EXPECT_GT (widest, 9.5f);
}

TEST_F (FieldTest, particlesAboveY10AreRemoved)
{
    // A field 60 pixels high: rising tape dust reaches the top long before its life ends.
    field = std::make_unique<PlumoField> (*processor);
    place (*field, 60);
    feedAir();
    setParameter ("grain", 1.0f);
    setParameter ("grainType", 0.0f);
    const float dt = 1.0f / 60.0f;
    int risenAboveTheTop = 0;
    for (int i = 0; i < 240; ++i)
    {
        for (const auto& p : field->getParticles())
            if (p.y + p.vy * dt < 10.0f && p.age + dt < p.life)
                ++risenAboveTheTop;
        field->tick (dt);
        for (const auto& p : field->getParticles())
            ASSERT_GE (p.y, 10.0f);
    }
    EXPECT_GT (risenAboveTheTop, 50);
}

TEST_F (FieldTest, particlesArePlacedUnderTheAirCurve)
{
    feedAir();
    setParameter ("grain", 1.0f);
    for (int i = 0; i < 30; ++i)
        field->tick (1.0f / 60.0f);
    ASSERT_FALSE (field->getParticles().empty());
    for (const auto& p : field->getParticles())
    {
        EXPECT_GE (p.x, 14.0f - 1.0f);
        EXPECT_LE (p.x, 14.0f + plotWidth + 1.0f);
        EXPECT_LE (p.y, plotBottom);
        EXPECT_GE (p.rampPos, 0.0f);
        EXPECT_LE (p.rampPos, 1.0f);
    }
}

// ---------------------------------------------------------------------------------------
// Dragging the air

struct DragRow
{
    const char* name;
    float startTone;
    float width;      // of the field; the plot is 28 pixels narrower
    float distance;   // pixels, to the right
    float expected;   // tone after the drag
};

class FieldDrags : public FieldTest, public testing::WithParamInterface<DragRow> {};

// A whole plot width is log2 (333.33334) = 8.3808 octaves, so d pixels move 8.3808 d / pw.
TEST_P (FieldDrags, theBandFollowsThePointer)
{
    const auto row = GetParam();
    field->setSize ((int) row.width, fieldHeight);
    setParameter ("tone", row.startTone);
    ParameterLog log (*processor->parameters.getParameter ("tone"));

    field->mouseDown (mouseAt (*field, 300.0f, 300.0f));
    EXPECT_TRUE (field->isDragging());
    EXPECT_NEAR (field->getDragStartTone(), row.startTone, 1.0e-6f);
    field->mouseDrag (mouseAt (*field, 300.0f + row.distance, 300.0f));
    EXPECT_NEAR (tone(), row.expected, 1.0e-5f);
    field->mouseUp (mouseAt (*field, 300.0f + row.distance, 300.0f));
    EXPECT_FALSE (field->isDragging());

    ASSERT_EQ (log.events.size(), 3u);
    EXPECT_EQ (log.events.front(), "begin");
    EXPECT_EQ (log.events.back(), "end");
}

INSTANTIATE_TEST_SUITE_P (Field, FieldDrags, testing::Values (
    DragRow { "fortyOnePixelsRight", 0.0f, 712.0f, 41.0f, 0.502359f },
    DragRow { "twentyPixelsLeft", 0.0f, 712.0f, -20.0f, -0.245053f },
    DragRow { "fromBelowTheMiddle", -0.5f, 712.0f, 41.0f, 0.002359f },
    DragRow { "aNarrowerFieldMovesFurther", 0.0f, 300.0f, 10.0f, 0.308118f },
    DragRow { "aPixelShortOfTwelvePercent", 0.0f, 712.0f, 81.0f, 0.992466f },
    DragRow { "twelvePercentReachesTheTop", 0.0f, 712.0f, 82.0f, 1.0f },
    DragRow { "twelvePercentLeftReachesTheBottom", 0.0f, 712.0f, -82.0f, -1.0f },
    DragRow { "aWholeWidthIsClamped", 0.5f, 712.0f, 684.0f, 1.0f },
    DragRow { "backFromTheTop", 1.0f, 712.0f, -41.0f, 0.497641f }),
    [] (const testing::TestParamInfo<DragRow>& row) { return std::string (row.param.name); });

TEST_F (FieldTest, pastTheLimitFurtherMovementChangesNothing)
{
    field->mouseDown (mouseAt (*field, 100.0f, 100.0f));
    field->mouseDrag (mouseAt (*field, 190.0f, 100.0f));
    EXPECT_EQ (tone(), 1.0f);
    field->mouseDrag (mouseAt (*field, 400.0f, 100.0f));
    EXPECT_EQ (tone(), 1.0f);
    // Coming back, the tone follows the pointer from where the drag began.
    field->mouseDrag (mouseAt (*field, 141.0f, 100.0f));
    EXPECT_NEAR (tone(), 0.502359f, 1.0e-5f);
    field->mouseUp (mouseAt (*field, 141.0f, 100.0f));
}

TEST_F (FieldTest, aDoubleClickRestoresTheDefaultInsideOneGesture)
{
    setParameter ("tone", 0.6f);
    auto& parameter = *processor->parameters.getParameter ("tone");
    ParameterLog log (parameter);

    // The framework's order for a double-click: press, release, press, double-click, release.
    field->mouseDown (mouseAt (*field, 200.0f, 200.0f));
    field->mouseUp (mouseAt (*field, 200.0f, 200.0f));
    field->mouseDown (mouseAt (*field, 200.0f, 200.0f, 2));
    field->mouseDoubleClick (mouseAt (*field, 200.0f, 200.0f, 2));
    field->mouseUp (mouseAt (*field, 200.0f, 200.0f, 2));

    EXPECT_EQ (tone(), 0.0f);
    int depth = 0, changes = 0;
    for (size_t i = 0; i < log.events.size(); ++i)
    {
        const auto& event = log.events[i];
        if (event == "begin")
            ASSERT_EQ (++depth, 1) << "gestures never nest";
        else if (event == "end")
            ASSERT_EQ (--depth, 0);
        else
        {
            ++changes;
            EXPECT_EQ (depth, 1) << "the reset lies inside a gesture";
            EXPECT_EQ (log.events[i - 1], "begin");
            EXPECT_EQ (log.events[i + 1], "end");
            EXPECT_EQ (event, juce::String (parameter.getDefaultValue(), 4).toStdString());
        }
    }
    EXPECT_EQ (depth, 0);
    EXPECT_EQ (changes, 1);
}

namespace
{
// A field that was given no "tone" parameter to move.
struct FieldWithoutTone : PlumoField
{
    explicit FieldWithoutTone (PlumoProcessor& p) : PlumoField (p, nullptr) {}
};
} // namespace

TEST_F (FieldTest, withoutAToneParameterTheMouseDoesNothing)
{
    FieldWithoutTone untoned (*processor);
    untoned.setBounds (0, 0, fieldWidth, fieldHeight);
    setParameter ("tone", 0.4f);
    ParameterLog log (*processor->parameters.getParameter ("tone"));

    untoned.mouseDown (mouseAt (untoned, 100.0f, 100.0f));
    untoned.mouseDrag (mouseAt (untoned, 300.0f, 100.0f));
    untoned.mouseUp (mouseAt (untoned, 300.0f, 100.0f));
    untoned.mouseDoubleClick (mouseAt (untoned, 300.0f, 300.0f, 2));
    untoned.tick (0.016f);

    EXPECT_FALSE (untoned.isDragging());
    EXPECT_TRUE (log.events.empty());
    EXPECT_NEAR (tone(), 0.4f, 1.0e-6f);
    EXPECT_EQ (untoned.getShownLowHz(), engine.airLowHz.load()) << "the band shows where the engine has it";
}

// ---------------------------------------------------------------------------------------
// Painting

namespace
{
int channelDistance (juce::Colour a, juce::Colour b)
{
    return juce::jmax (std::abs ((int) a.getRed() - (int) b.getRed()),
                       std::abs ((int) a.getGreen() - (int) b.getGreen()),
                       std::abs ((int) a.getBlue() - (int) b.getBlue()));
}

float brightness (juce::Colour c)
{
    return ((float) c.getRed() + (float) c.getGreen() + (float) c.getBlue()) / 3.0f;
}

// The mean brightness of the physical pixels under a design rectangle.
float meanBrightness (const juce::Image& image, float scale, juce::Rectangle<float> area)
{
    const auto pixels = (area * scale).toNearestInt();
    float sum = 0.0f;
    for (int y = pixels.getY(); y < pixels.getBottom(); ++y)
        for (int x = pixels.getX(); x < pixels.getRight(); ++x)
            sum += brightness (image.getPixelAt (x, y));
    return sum / (float) juce::jmax (1, pixels.getWidth() * pixels.getHeight());
}

// The middle of band b on the plot, and the height of a curve there: at a band's middle
// the curve runs through 1/8 of each neighbour's height and 3/4 of its own.
float bandX (int b)
{
    return 14.0f + ((float) b + 0.5f) * plotWidth / 110.0f;
}

float curveY (const PlumoField::Bands& values, int b)
{
    const float v = 0.125f * values[(size_t) b - 1] + 0.75f * values[(size_t) b] + 0.125f * values[(size_t) b + 1];
    return plotBottom - 197.0f * v;
}

// A field in a holder drawn through `scale`, as the window's canvas draws it.
struct ScaledField
{
    ScaledField (PlumoField& f, float s) : field (f), scale (s)
    {
        holder.setTransform (juce::AffineTransform::scale (s));
        holder.setSize (f.getWidth(), f.getHeight());
        holder.addAndMakeVisible (f);
    }
    ~ScaledField() { holder.removeChildComponent (&field); }

    juce::Image render() { return plumo::tools::renderAtScale (field, scale); }

    // The colour at the design point (x, y): the physical pixel under it.
    static juce::Colour at (const juce::Image& image, float scale, float x, float y)
    {
        return image.getPixelAt ((int) (x * scale), (int) (y * scale));
    }

    PlumoField& field;
    float scale;
    juce::Component holder;
};
} // namespace

class FieldPaint : public FieldTest, public testing::WithParamInterface<float> {};

TEST_P (FieldPaint, drawsTheCurvesTheBandAndTheLabels)
{
    const float scale = GetParam();
    // An input sine at 3 kHz (band 74) at -40 dB, no air.
    writeRing (engine, engine.scopeIn, test::sine (128 * binHz, rate, 4096, 0.01f));
    for (int i = 0; i < 60; ++i)
        field->tick (1.0f / 60.0f);
    ScaledField scaled (*field, scale);
    const auto image = scaled.render();
    ASSERT_EQ (image.getWidth(), juce::roundToInt (712 * scale));
    auto at = [&] (float x, float y) { return ScaledField::at (image, scale, x, y); };
    auto meanAt = [&] (float x, float y) { return meanBrightness (image, scale, { x - 2.0f, y - 2.0f, 4.0f, 4.0f }); };

    // The input's matte area stands under its curve at the sine's band and nowhere else.
    const float top = curveY (field->getDrySmooth(), 74);
    ASSERT_LT (top, 130.0f);
    EXPECT_GT (meanAt (bandX (74), 160.0f), meanAt (bandX (20), 160.0f) + 6.0f) << "filled under the curve";
    EXPECT_GT (meanAt (bandX (74), 160.0f), meanAt (bandX (74), top - 25.0f) + 6.0f) << "empty above it";
    // Its light line.
    EXPECT_GT (brightness (at (bandX (74), top)), meanAt (bandX (74), top - 25.0f) + 6.0f);

    // The band marker from 2500 to 11000 Hz under the plot, in the air's colours.
    const float xLo = 14.0f + plotWidth * std::log (2500.0f / 60.0f) / std::log (333.33334f);
    const float xHi = 14.0f + plotWidth * std::log (11000.0f / 60.0f) / std::log (333.33334f);
    const auto bar = at (0.5f * (xLo + xHi), plotBottom + 1.5f);
    EXPECT_GT (brightness (bar), 60.0f);
    EXPECT_GT (bar.getBlue(), bar.getRed());
    EXPECT_LT (brightness (at (xLo - 20.0f, plotBottom + 1.5f)), 30.0f) << "no bar outside the band";
    EXPECT_GT (brightness (at (xHi - 0.5f, plotBottom - 2.5f)), 40.0f) << "the band's right end tick";

    // The 1k tick under the plot.
    const float x1k = 14.0f + plotWidth * std::log (1000.0f / 60.0f) / std::log (333.33334f);
    EXPECT_GT (brightness (at (x1k + 0.5f, plotBottom + 6.0f)), 50.0f);
    EXPECT_LT (brightness (at (x1k + 6.0f, plotBottom + 6.0f)), 30.0f);

    // The well's outer edge: the backdrop, dark.
    EXPECT_LT (channelDistance (at (0.5f, 120.0f), plumo::ui::Palette::well), 16);
}

TEST_P (FieldPaint, theAirCurveGlowsAndParticlesShow)
{
    const float scale = GetParam();
    feedAir (0.1f);
    setParameter ("grain", 1.0f);
    setParameter ("grainType", 2.0f); // vinyl: bright and still
    for (int i = 0; i < 60; ++i)
        field->tick (1.0f / 60.0f);
    ScaledField scaled (*field, scale);
    const auto image = scaled.render();

    // Noise fills the air curve high up in every band; the colour there is the air's, bluish.
    const auto line = ScaledField::at (image, scale, bandX (99), curveY (field->getAirSmooth(), 99));
    EXPECT_GT (brightness (line), 120.0f) << "the light line of the air curve";
    EXPECT_GT (line.getBlue(), line.getRed());

    // A bright particle shows on its pixel.
    const auto& particles = field->getParticles();
    const auto brightest = std::max_element (particles.begin(), particles.end(), [] (auto& a, auto& b)
                                             { return (1.0f - a.age / a.life) * a.brightness < (1.0f - b.age / b.life) * b.brightness; });
    ASSERT_NE (brightest, particles.end());
    const auto speck = ScaledField::at (image, scale, brightest->x + 0.5f, brightest->y + 0.5f);
    const auto below = ScaledField::at (image, scale, brightest->x + 0.5f, brightest->y + 3.5f);
    EXPECT_GT (brightness (speck), brightness (below) + 20.0f);
}

TEST_P (FieldPaint, aBandNarrowerThanTwoPixelsDrawsNoMarker)
{
    const float scale = GetParam();
    auto barBrightness = [&] (float lowHz, float highHz)
    {
        engine.airLowHz.store (lowHz);
        engine.airHighHz.store (highHz);
        field->tick (0.016f);
        ScaledField scaled (*field, scale);
        const float x = 14.0f + plotWidth * std::log (lowHz / 60.0f) / std::log (333.33334f);
        return brightness (ScaledField::at (scaled.render(), scale, x + 0.5f, plotBottom + 1.5f));
    };
    EXPECT_GT (barBrightness (5000.0f, 5100.0f), 40.0f) << "2.3 pixels wide";
    EXPECT_LT (barBrightness (5000.0f, 5040.0f), 30.0f) << "0.9 pixels wide";
}

TEST_P (FieldPaint, cachesAreBuiltOncePerSizeOrScale)
{
    const float scale = GetParam();
    ScaledField scaled (*field, scale);
    scaled.render();
    const auto back = field->getBackImage().getPixelData();
    const auto overlay = field->getOverlayImage().getPixelData();
    EXPECT_EQ (field->getBackImage().getBounds(), juce::Rectangle<int> (juce::roundToInt (712 * scale), juce::roundToInt (238 * scale)));
    EXPECT_EQ (field->getOverlayImage().getBounds(), juce::Rectangle<int> (juce::roundToInt (840 * scale), juce::roundToInt (366 * scale)));

    for (int i = 0; i < 3; ++i)
    {
        field->tick (0.02f);
        scaled.render();
    }
    EXPECT_EQ (field->getBackImage().getPixelData(), back) << "reused";
    EXPECT_EQ (field->getOverlayImage().getPixelData(), overlay);

    // Another size builds both once more, then reuses them.
    field->setSize (600, 200);
    scaled.render();
    const auto resizedBack = field->getBackImage().getPixelData();
    EXPECT_NE (resizedBack, back);
    EXPECT_EQ (field->getBackImage().getBounds(), juce::Rectangle<int> (juce::roundToInt (600 * scale), juce::roundToInt (200 * scale)));
    scaled.render();
    EXPECT_EQ (field->getBackImage().getPixelData(), resizedBack);

    // Another scale (the window moved to another screen, or was resized) too.
    scaled.holder.setTransform (juce::AffineTransform::scale (scale * 1.5f));
    plumo::tools::renderAtScale (*field, scale * 1.5f);
    EXPECT_NE (field->getBackImage().getPixelData(), resizedBack);
    EXPECT_EQ (field->getBackImage().getWidth(), juce::roundToInt (600 * scale * 1.5f));
    EXPECT_EQ (field->getOverlayImage().getWidth(), juce::roundToInt (728 * scale * 1.5f));
}

TEST_P (FieldPaint, everyPaintAddsToTheCounters)
{
    ScaledField scaled (*field, GetParam());
    juce::int64 ticks = field->paintTicks;
    for (int i = 1; i <= 3; ++i)
    {
        scaled.render();
        EXPECT_EQ (field->paintCount, i);
        EXPECT_GT (field->paintTicks, ticks);
        ticks = field->paintTicks;
    }
}

INSTANTIATE_TEST_SUITE_P (Field, FieldPaint, testing::Values (1.0f, 2.0f),
                          [] (const testing::TestParamInfo<float>& row) { return "scale" + std::to_string ((int) row.param); });

TEST (FieldScene, theDemoChordsFillBothCurves)
{
    plumo::tools::FieldScene scene (0, 1.0f);
    scene.play (3.5);
    const auto& dry = scene.field.getDrySmooth();
    const auto& air = scene.field.getAirSmooth();
    // The chords sit below 2.5 kHz; the air lies above 1 kHz.
    EXPECT_GT (*std::max_element (dry.begin(), dry.begin() + bandOf (1000.0)), 0.6f);
    EXPECT_GT (*std::max_element (air.begin() + bandOf (2500.0), air.end()), 0.5f);
    EXPECT_GT (scene.field.getLevelSmooth(), 0.3f);
    EXPECT_FALSE (scene.field.getParticles().empty());
}

TEST_F (FieldTest, aDragRaisesTheEmphasisAndKeepsRepainting)
{
    for (int i = 0; i < 60; ++i)
        field->tick (1.0f / 60.0f);
    EXPECT_NEAR (field->getEmphasis(), 0.45f, 1.0e-6f);

    field->mouseDown (mouseAt (*field, 300.0f, 300.0f));
    counter->requests = 0;
    field->tick (0.08f);
    // One time constant of 80 ms covers 1 - 1/e of the way to 1.
    EXPECT_NEAR (field->getEmphasis(), 0.45f + 0.55f * (1.0f - std::exp (-1.0f)), 1.0e-5f);
    for (int i = 0; i < 59; ++i)
        field->tick (1.0f / 60.0f);
    EXPECT_EQ (counter->requests, 60) << "a drag repaints every frame";
    EXPECT_NEAR (field->getEmphasis(), 1.0f, 0.001f);

    field->mouseUp (mouseAt (*field, 300.0f, 300.0f));
    for (int i = 0; i < 120; ++i)
        field->tick (1.0f / 60.0f);
    EXPECT_NEAR (field->getEmphasis(), 0.45f, 0.003f);
}

class FieldSizes : public FieldTest, public testing::WithParamInterface<juce::Point<int>> {};

TEST_P (FieldSizes, aFieldTooSmallForItsPlotStillTicksPaintsAndDrags)
{
    field->setSize (GetParam().x, GetParam().y);
    feedAir (0.1f);
    writeRing (engine, engine.scopeIn, test::sine (128 * binHz, rate, 4096, 0.1f));
    setParameter ("grain", 1.0f);
    setParameter ("tone", 0.25f);
    for (int i = 0; i < 30; ++i)
        field->tick (1.0f / 60.0f);
    for (const float scale : { 1.0f, 2.0f })
    {
        ScaledField scaled (*field, scale);
        const auto image = scaled.render();
        EXPECT_EQ (field->getBackImage().getWidth(), juce::jmax (1, juce::roundToInt ((float) GetParam().x * scale)));
    }
    field->mouseDown (mouseAt (*field, 2.0f, 2.0f));
    field->mouseDrag (mouseAt (*field, 9.0f, 2.0f));
    field->mouseUp (mouseAt (*field, 9.0f, 2.0f));
    const float tone = test::parameterValue (*processor, "tone");
    EXPECT_TRUE (std::isfinite (tone));
    EXPECT_GE (tone, -1.0f);
    EXPECT_LE (tone, 1.0f);
}

INSTANTIATE_TEST_SUITE_P (Field, FieldSizes, testing::Values (juce::Point<int> (0, 0), juce::Point<int> (28, 41),
                                                              juce::Point<int> (10, 300), juce::Point<int> (300, 10)));
