// The field's paint against the reference paint it replaced: the same pictures, pixel for
// pixel within one level per channel, after the demo chords and in the edge cases of the
// drawing (curves at the top and bottom of the plot, NaN and silent bands, a field
// narrower than its plot, the first frame after a resize).

#include "TestSupport.h"

#include "tools/FieldScene.h"
#include "tools/Png.h"
#include "ui/Field.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>

using plumo::ui::PlumoField;

namespace
{
// The field's paint as it was before it drew into an image of its own: every step straight
// into the graphics it is given through the framework's renderer, the film grain blended
// by the renderer pixel by pixel. It draws the state of `field` with the field's caches.
class ReferenceField : public juce::Component
{
public:
    explicit ReferenceField (PlumoField& f) : field (f) { setOpaque (true); }

    void paint (juce::Graphics& g) override
    {
        const juce::Graphics::ScopedSaveState outerState (g);
        g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);

        const int width = getWidth(), height = getHeight();
        const float w = (float) width, h = (float) height;
        const float scale = juce::Component::getApproximateScaleFactorForComponent (this);
        const juce::Rectangle<int> physical (juce::jmax (1, juce::roundToInt (w * scale)), juce::jmax (1, juce::roundToInt (h * scale)));
        if (! field.getBackImage().isValid() || field.getBackImage().getBounds() != physical)
            field.buildBackImage (physical, scale);
        g.drawImage (field.getBackImage(), { 0.0f, 0.0f, w, h });

        const auto span = field.markerSpan();
        field.drawPlot (g, span.getStart(), span.getEnd());

        const juce::Rectangle<int> overlayPhysical (juce::jmax (1, juce::roundToInt ((w + 128.0f) * scale)),
                                                    juce::jmax (1, juce::roundToInt ((h + 128.0f) * scale)));
        if (! field.getOverlayImage().isValid() || field.getOverlayImage().getBounds() != overlayPhysical)
            field.buildOverlayImage (overlayPhysical, scale);
        {
            const juce::Graphics::ScopedSaveState state (g);
            g.reduceClipRegion (1, 1, width - 2, height - 2);
            const auto offset = field.getGrainOffset();
            g.drawImage (field.getOverlayImage(), { (float) -offset.x, (float) -offset.y, w + 128.0f, h + 128.0f });
        }

        field.drawLabels (g);
        field.drawMarker (g, span.getStart(), span.getEnd());
    }

private:
    PlumoField& field;
};

// A component in a holder drawn through `scale`, as the window's canvas draws the field.
struct Scaled
{
    Scaled (juce::Component& c, float s) : component (c), scale (s)
    {
        holder.setTransform (juce::AffineTransform::scale (s));
        holder.setSize (c.getWidth(), c.getHeight());
        holder.addAndMakeVisible (c);
    }
    ~Scaled() { holder.removeChildComponent (&component); }

    juce::Component& component;
    float scale;
    juce::Component holder;
};

struct Difference
{
    int worst = 0;    // largest difference of one channel, in levels
    int pixels = 0;   // pixels off by more than one level
    juce::Point<int> first { -1, -1 };
};

// Compares the pixels of `area`.
Difference compare (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    Difference d;
    const juce::Image::BitmapData pa (a, juce::Image::BitmapData::readOnly), pb (b, juce::Image::BitmapData::readOnly);
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto ca = pa.getPixelColour (x, y), cb = pb.getPixelColour (x, y);
            const int off = juce::jmax (std::abs ((int) ca.getRed() - (int) cb.getRed()),
                                        std::abs ((int) ca.getGreen() - (int) cb.getGreen()),
                                        std::abs ((int) ca.getBlue() - (int) cb.getBlue()),
                                        std::abs ((int) ca.getAlpha() - (int) cb.getAlpha()));
            d.worst = juce::jmax (d.worst, off);
            if (off > 1 && d.pixels++ == 0)
                d.first = { x, y };
        }
    return d;
}

// Renders `field` with its own paint and with the reference at `scale` and compares them;
// on a difference both pictures are kept in the temporary folder for a look.
void expectSamePicture (PlumoField& field, float scale, const std::string& name)
{
    ReferenceField reference (field);
    reference.setBounds (field.getBounds());
    juce::Image painted, expected;
    {
        // A field that sits in a scaled holder already keeps it.
        std::optional<Scaled> scaled;
        if (field.getParentComponent() == nullptr)
            scaled.emplace (field, scale);
        painted = plumo::tools::renderAtScale (field, scale);
    }
    {
        Scaled scaled (reference, scale);
        expected = plumo::tools::renderAtScale (reference, scale);
    }
    ASSERT_EQ (painted.getBounds(), expected.getBounds());

    // Where the field's size times the scale is further from a whole number of pixels than
    // the renderer lets pass as a plain copy (small fields at 1.25 and 1.5), the reference
    // stretched the backdrop over the field and covered its last pixel row and column only
    // in part (the field's edge falls inside those pixels); the field now copies whole
    // pixels of its own image there. That edge is left out; everything else must match.
    auto whole = painted.getBounds();
    const auto stretched = [&] (int units, int pixels) {
        return std::abs ((float) pixels / ((float) units * scale) - 1.0f) >= 0.002f;
    };
    if (stretched (field.getWidth(), whole.getWidth()) || stretched (field.getHeight(), whole.getHeight()))
    {
        whole.removeFromRight (1);
        whole.removeFromBottom (1);
    }

    const auto d = compare (painted, expected, whole);
    EXPECT_EQ (d.pixels, 0) << name << ": " << d.pixels << " pixels differ by more than one level (worst " << d.worst
                            << "), the first at " << d.first.toString() << ": "
                            << painted.getPixelAt (d.first.x, d.first.y).toDisplayString (true) << " against "
                            << expected.getPixelAt (d.first.x, d.first.y).toDisplayString (true);
    if (d.pixels > 0)
    {
        const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory);
        plumo::tools::writePng (painted, folder.getChildFile ("plumo-field-" + name + "-painted.png"));
        plumo::tools::writePng (expected, folder.getChildFile ("plumo-field-" + name + "-reference.png"));
    }
}

std::string scaleName (float scale)
{
    return std::to_string (juce::roundToInt (scale * 100.0f));
}

const char* const grainTypes[] = { "tape", "vhs", "vinyl", "cloud" };
} // namespace

// ---------------------------------------------------------------------------------------
// After the demo chords: every grain type at every scale the window offers steps of

struct DemoRow
{
    int grainType;
    float scale;
};

class FieldPicture : public testing::TestWithParam<DemoRow> {};

TEST_P (FieldPicture, theDemoChordsLookAsTheReferencePaintsThem)
{
    const auto row = GetParam();
    plumo::tools::FieldScene scene (row.grainType, row.scale);
    scene.play (3.5);
    ASSERT_GT (scene.field.getLevelSmooth(), 0.004f) << "the air curve is drawn";
    ASSERT_FALSE (scene.field.getParticles().empty());

    // A few frames on, so the grain has moved and the caches are reused.
    for (int frame = 0; frame < 3; ++frame)
    {
        scene.play (1.0 / 60.0 + 0.001);
        expectSamePicture (scene.field, row.scale,
                           std::string ("demo-") + grainTypes[row.grainType] + "-" + scaleName (row.scale) + "-" + std::to_string (frame));
    }
}

INSTANTIATE_TEST_SUITE_P (Field, FieldPicture, testing::ValuesIn ([] {
                              std::vector<DemoRow> rows;
                              for (int type = 0; type < 4; ++type)
                                  for (float scale : { 1.0f, 1.25f, 1.5f, 2.0f })
                                      rows.push_back ({ type, scale });
                              return rows;
                          }()),
                          [] (const testing::TestParamInfo<DemoRow>& info) {
                              return std::string (grainTypes[info.param.grainType]) + "_" + scaleName (info.param.scale);
                          });

// ---------------------------------------------------------------------------------------
// Edge cases of the drawing

namespace
{
void fillRing (std::atomic<float>* ring, const std::function<float (int)>& sample)
{
    for (int i = 0; i < AirEngine::kScopeSize; ++i)
        ring[i].store (sample (i));
}

// Moderate noise in both rings and a level to show the air.
void feedNoise (PlumoProcessor& p)
{
    const auto n = test::noise (AirEngine::kScopeSize, 0.3f);
    fillRing (p.engine.scopeIn, [&] (int i) { return n[(size_t) i]; });
    fillRing (p.engine.scopeAir, [&] (int i) { return n[(size_t) i]; });
    p.airLevel.store (0.05f);
}

struct EdgeRow
{
    const char* name;
    std::function<void (PlumoProcessor&)> feed; // what the scope rings and the level hold
    int width, height;
    bool airShown; // the air curve is drawn
};

class FieldPictureEdges : public testing::TestWithParam<std::tuple<EdgeRow, float>> {};
} // namespace

TEST_P (FieldPictureEdges, lookAsTheReferencePaintsThem)
{
    const auto& [row, scale] = GetParam();
    auto processor = test::makeProcessor (48000.0);
    PlumoField field (*processor);
    field.setBounds (0, 0, row.width, row.height);
    row.feed (*processor);
    processor->engine.scopeWrite.store (0);
    for (int i = 0; i < 40; ++i)
        field.tick (1.0f / 60.0f);
    ASSERT_EQ (field.getLevelSmooth() > 0.004f, row.airShown);

    expectSamePicture (field, scale, std::string (row.name) + "-" + scaleName (scale));
}

INSTANTIATE_TEST_SUITE_P (
    Field, FieldPictureEdges,
    testing::Combine (
        testing::Values (
            // Full-scale noise in both rings: both curves pressed against the top of the plot.
            EdgeRow { "curvesAtTheTop",
                      [] (PlumoProcessor& p) {
                          const auto n = test::noise (AirEngine::kScopeSize, 1.0f);
                          fillRing (p.engine.scopeIn, [&] (int i) { return n[(size_t) i]; });
                          fillRing (p.engine.scopeAir, [&] (int i) { return n[(size_t) i]; });
                          p.airLevel.store (1.0f);
                      },
                      712, 238, true },
            // A level to show the air but a silent air ring: its curve lies on the base line.
            EdgeRow { "airCurveOnTheBaseLine",
                      [] (PlumoProcessor& p) {
                          const auto s = test::sine (3000.0, 48000.0, AirEngine::kScopeSize, 0.001f);
                          fillRing (p.engine.scopeIn, [&] (int i) { return s[(size_t) i]; });
                          fillRing (p.engine.scopeAir, [] (int) { return 0.0f; });
                          p.airLevel.store (0.05f);
                      },
                      712, 238, true },
            // NaN samples in the air ring with a level that shows the air: every band of the
            // air curve is NaN. The input is one sine, every other band of it silent.
            EdgeRow { "nanAndSilentBands",
                      [] (PlumoProcessor& p) {
                          const auto s = test::sine (1000.0, 48000.0, AirEngine::kScopeSize, 0.2f);
                          fillRing (p.engine.scopeIn, [&] (int i) { return s[(size_t) i]; });
                          fillRing (p.engine.scopeAir, [] (int i) {
                              return i % 7 == 0 ? std::numeric_limits<float>::quiet_NaN() : 0.1f;
                          });
                          p.airLevel.store (0.05f);
                      },
                      712, 238, true },
            // A NaN level: the air's display level reads it as silence.
            EdgeRow { "nanLevel",
                      [] (PlumoProcessor& p) {
                          feedNoise (p);
                          p.airLevel.store (std::numeric_limits<float>::quiet_NaN());
                      },
                      712, 238, false },
            // Narrower and lower than its insets: the plot has no width or height.
            EdgeRow { "narrowerThanItsPlot",
                      feedNoise,
                      20, 30, true },
            EdgeRow { "aFewPixelsWide",
                      feedNoise,
                      33, 238, true }),
        testing::Values (1.0f, 1.25f, 1.5f, 2.0f)),
    [] (const testing::TestParamInfo<std::tuple<EdgeRow, float>>& info) {
        return std::string (std::get<0> (info.param).name) + "_" + scaleName (std::get<1> (info.param));
    });

// The first frame after a resize draws at the new size: the images are rebuilt before it.
class FieldPictureResize : public testing::TestWithParam<float> {};

TEST_P (FieldPictureResize, theFirstFrameAfterAResizeLooksAsTheReferencePaintsIt)
{
    const float scale = GetParam();
    plumo::tools::FieldScene scene (0, scale);
    scene.play (3.5);
    expectSamePicture (scene.field, scale, "beforeResize-" + scaleName (scale));

    scene.holder.setSize (600, 200);
    scene.field.setSize (600, 200);
    scene.play (1.0 / 60.0 + 0.001);
    expectSamePicture (scene.field, scale, "afterResize-" + scaleName (scale));
    EXPECT_EQ (scene.field.getBackImage().getBounds(),
               juce::Rectangle<int> (juce::roundToInt (600 * scale), juce::roundToInt (200 * scale)));
}

INSTANTIATE_TEST_SUITE_P (Field, FieldPictureResize, testing::Values (1.0f, 1.25f, 1.5f, 2.0f),
                          [] (const testing::TestParamInfo<float>& info) { return scaleName (info.param); });

// ---------------------------------------------------------------------------------------
// The lanes' blend against the framework's own, for every pair of pixel and grain values
// the grain can hold, at every alignment of a row.

TEST (GrainBlend, blendsAsTheFrameworkBlendsAPremultipliedPixelOverAnRgbOne)
{
    // Every premultiplied grain pixel (a, v) with v <= a, over every destination level.
    juce::Image grain (juce::Image::ARGB, 256, 256, true, juce::SoftwareImageType());
    {
        const juce::Image::BitmapData pixels (grain, juce::Image::BitmapData::writeOnly);
        for (int a = 0; a < 256; ++a)
            for (int v = 0; v < 256; ++v)
                *reinterpret_cast<juce::PixelARGB*> (pixels.getPixelPointer (v, a))
                    = juce::PixelARGB ((juce::uint8) a, (juce::uint8) juce::jmin (v, a), (juce::uint8) juce::jmin (255 - v, a),
                                       (juce::uint8) (v & a));
    }
    plumo::ui::GrainBlend blend;
    blend.build (grain);
    ASSERT_EQ (blend.getWidth(), 256);

    for (int shift : { 0, 1, 5 })
    {
        juce::Image lanes (juce::Image::RGB, 256 + shift, 256, false, juce::SoftwareImageType());
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < lanes.getWidth(); ++x)
                lanes.setPixelAt (x, y, juce::Colour ((juce::uint8) (x * 7 + y), (juce::uint8) (x * 3 + y * 5), (juce::uint8) (255 - x)));
        auto framework = lanes.createCopy();

        blend.blendOnto (lanes, lanes.getBounds(), { shift, 0 });
        {
            juce::Graphics g (framework);
            g.drawImageAt (grain, shift, 0);
        }
        int differing = 0;
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < lanes.getWidth(); ++x)
                differing += lanes.getPixelAt (x, y) != framework.getPixelAt (x, y) ? 1 : 0;
        EXPECT_EQ (differing, 0) << "shifted by " << shift;
    }
}

TEST (GrainBlend, aPictureThatIsNotArgbLeavesTheBlendEmptyAndTheTargetAsItWas)
{
    plumo::ui::GrainBlend blend;
    blend.build (juce::Image (juce::Image::RGB, 16, 16, true));
    EXPECT_TRUE (blend.isEmpty());
    juce::Image target (juce::Image::RGB, 8, 8, true);
    target.clear (target.getBounds(), juce::Colours::orange);
    blend.blendOnto (target, target.getBounds(), {});
    EXPECT_EQ (target.getPixelAt (3, 3), juce::Colours::orange);
}

// The lane forms of a row (16 and, where the processor has AVX2, 32 bytes at a time) give
// the bits of the scalar form for every length a run can have around those widths, at
// every alignment of the run's start.
TEST (GrainBlend, aRowInLanesGivesTheBitsOfTheScalarRowAtEveryLengthAndAlignment)
{
    constexpr int longest = 100, offsets = 4;
    std::vector<uint8_t> colour (longest + offsets), alpha (longest + offsets), start (longest + offsets);
    uint32_t state = 0x9E3779B9u;
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return (uint8_t) (state >> 24);
    };
    for (size_t i = 0; i < colour.size(); ++i)
    {
        alpha[i] = next();
        colour[i] = (uint8_t) (next() % (alpha[i] + 1)); // premultiplied: never above its alpha
        start[i] = next();
    }

    for (int offset = 0; offset < offsets; ++offset)
        for (int bytes = 0; bytes <= longest; ++bytes)
        {
            auto lanes = start, scalar = start;
            plumo::ui::GrainBlend::blendRow (lanes.data() + offset, colour.data() + offset, alpha.data() + offset, bytes);
            plumo::ui::GrainBlend::blendRowScalar (scalar.data() + offset, colour.data() + offset, alpha.data() + offset, bytes);
            ASSERT_EQ (lanes, scalar) << bytes << " bytes from offset " << offset;
        }
}
