/*
 * Checks the editor's drawing kit: the colour ramp, embedded typefaces, grain textures, tiling and
 * the Canvas component. Painting goes into in-memory images whose pixels are then read back and
 * compared with constants or with values worked out again in the test. The font set and the grain
 * cache are shared objects that live just as long as somebody holds them, so tests that compare
 * identities first take a holder and keep it. The tests of their expiry need the opposite, that
 * nothing else in the process holds one. Where a Graphics is used, it sits in its own block and is
 * gone before the pixels are read.
 */
#include "ui/Canvas.h"
#include "ui/Drawing.h"
#include "ui/Fonts.h"
#include "ui/Grain.h"
#include "ui/Look.h"
#include "ui/Palette.h"
#include "ui/SharedInstance.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace plumo::ui;

namespace
{
// The raw, premultiplied pixel, as the texture code wrote it.
juce::PixelARGB rawPixel (const juce::Image& image, int x, int y)
{
    // The cast holds only for ARGB images, whose pixels are stored as PixelARGB. getPixelAt would
    // undo the premultiplication and lose the exact stored bytes.
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    return *reinterpret_cast<const juce::PixelARGB*> (data.getPixelPointer (x, y));
}

// Compares content, whereas == on two juce::Image objects asks whether they share the same pixel
// data. The bounds go first so that both images can be walked with one set of coordinates.
bool samePixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

juce::Image filledImage (int width, int height, juce::Colour colour)
{
    juce::Image image (juce::Image::ARGB, width, height, false);
    image.clear (image.getBounds(), colour);
    return image;
}

// The right edge of the last glyph of `text`: its advance, whatever ink the glyphs have.
float advanceOf (const juce::Font& font, const juce::String& text)
{
    // The text must not be empty, because the last glyph is fetched at getNumGlyphs() - 1.
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    return glyphs.getGlyph (glyphs.getNumGlyphs() - 1).getRight();
}
} // namespace

// ---------------------------------------------------------------------------------------
// The air ramp. Expected values are what the framework's 8-bit tween gives for the
// palette's stops: at 2p = 0.5 it mixes with weight 128/256, at 2p = 0.25 with 64/256.

struct RampRow
{
    const char* name;
    float p;
    juce::uint32 argb;
};

class AirRamp : public testing::TestWithParam<RampRow> {};

// Compares the whole colour, alpha included. At p = 0.125 green runs from 232 at mint toward 208
// at sky: 232 - 24 * 64 / 256 is 226, or 0xe2. Red comes to 142.25 and is cut to 142, or 0x8e.
// Inputs outside 0 to 1 take the end stops.
TEST_P (AirRamp, givesTheTweenOfTheTwoNearestStops)
{
    EXPECT_EQ (airRamp (GetParam().p).getARGB(), GetParam().argb)
        << std::hex << airRamp (GetParam().p).getARGB();
}

INSTANTIATE_TEST_SUITE_P (Palette, AirRamp, testing::Values (
    RampRow { "belowZeroIsMint", -0.4f, 0xff8fe8e0 },
    RampRow { "zeroIsMint", 0.0f, 0xff8fe8e0 },
    RampRow { "eighthIsAQuarterTowardSky", 0.125f, 0xff8ee2e5 },
    RampRow { "quarterIsHalfwayToSky", 0.25f, 0xff8ddceb },
    RampRow { "halfIsSky", 0.5f, 0xff8cd0f6 },
    RampRow { "threeQuartersIsHalfwayToLavender", 0.75f, 0xff9bbbf6 },
    RampRow { "oneIsLavender", 1.0f, 0xffaba6f6 },
    RampRow { "aboveOneIsLavender", 3.0f, 0xffaba6f6 }),
    [] (const testing::TestParamInfo<RampRow>& row) { return std::string (row.param.name); });

// The same value as the quarterIsHalfwayToSky row, so a change to the palette's first two stops
// must update both.
TEST (Palette, accentIsTheRampAtAQuarter)
{
    EXPECT_EQ (accent().getARGB(), 0xff8ddceb);
}

// ---------------------------------------------------------------------------------------
// Typefaces

struct TypefaceRow
{
    const char* name;
    // A pointer to member lets one test body pick a different typeface of the set for each row.
    juce::Typeface::Ptr Fonts::*member;
    const char* family;
};

class EmbeddedTypeface : public testing::TestWithParam<TypefaceRow> {};

TEST_P (EmbeddedTypeface, loadsFromTheProgramDataWithItsFamilyName)
{
    // Keeps the set alive for the whole test, since typeface below is a reference into it.
    const auto fonts = sharedFonts();
    const auto& typeface = (*fonts).*(GetParam().member);
    ASSERT_NE (typeface, nullptr);
    EXPECT_EQ (typeface->getName(), GetParam().family);

    // The glyphs come from the file itself: a word has outlines.
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (fontFrom (typeface, 20.0f), "plumo", 0.0f, 0.0f);
    juce::Path outline;
    glyphs.createPath (outline);
    // A typeface without outlines would leave the path empty, with a width of 0.
    EXPECT_GT (outline.getBounds().getWidth(), 20.0f);
}

INSTANTIATE_TEST_SUITE_P (Fonts, EmbeddedTypeface, testing::Values (
    TypefaceRow { "narrow", &Fonts::narrow, "Archivo Narrow SemiBold" },
    TypefaceRow { "mono", &Fonts::mono, "IBM Plex Mono" },
    TypefaceRow { "display", &Fonts::display, "Syne" }),
    [] (const testing::TestParamInfo<TypefaceRow>& row) { return std::string (row.param.name); });

TEST (Fonts, narrowAndMonoFontsHaveTheAskedPixelHeightAndTheSharedTypeface)
{
    // Holding the set makes narrowFont and monoFont draw on this same one. Without a holder each
    // call could load a new set, and the typeface pointers below would not match.
    const auto fonts = sharedFonts();
    const auto narrow = narrowFont (15.0f);
    const auto mono = monoFont (11.5f);

    EXPECT_FLOAT_EQ (narrow.getHeight(), 15.0f);
    EXPECT_FLOAT_EQ (mono.getHeight(), 11.5f);
    EXPECT_EQ (narrow.getTypefacePtr(), fonts->narrow);
    EXPECT_EQ (mono.getTypefacePtr(), fonts->mono);
}

TEST (Fonts, monoIsMonospacedAndNarrowIsNot)
{
    const auto mono = monoFont (20.0f);
    // Six thin and six wide letters must advance equally in a monospaced face. The same pair in
    // the narrow face has to differ clearly.
    EXPECT_NEAR (advanceOf (mono, "iiiiii"), advanceOf (mono, "MMMMMM"), 0.01f);

    const auto narrow = narrowFont (20.0f);
    EXPECT_LT (advanceOf (narrow, "iiiiii"), 0.6f * advanceOf (narrow, "MMMMMM"));
}

TEST (Fonts, aSetLivesOnlyWhileItIsHeld)
{
    // The temporary shared_ptr dies at the end of this statement, so the set is already gone on
    // the next line unless something else holds it.
    std::weak_ptr<Fonts> first = sharedFonts();
    EXPECT_TRUE (first.expired());

    auto held = sharedFonts();
    EXPECT_EQ (sharedFonts(), held);
    EXPECT_NE (held->narrow, nullptr);

    // A font keeps its typeface, not the set it came from.
    const std::weak_ptr<Fonts> watch = held;
    const auto font = narrowFont (12.0f);
    // held was the last owner, as the font took only the typeface, so this destroys the set.
    held.reset();
    EXPECT_TRUE (watch.expired());
    EXPECT_NE (font.getTypefacePtr(), nullptr);
}

// ---------------------------------------------------------------------------------------
// The shared holder

namespace
{
struct Probe
{
    static inline int made = 0;
    // Numbers the instances 1, 2, 3 and so on in order of construction. Unlike an address, which
    // the allocator may hand out again, a serial tells a new instance from a destroyed one.
    const int serial = ++made;
};
} // namespace

TEST (SharedInstance, withNoHolderEachCallMakesANewInstance)
{
    SharedInstance<Probe> holder;
    // The returned pointer is a temporary, so its instance is destroyed before the next call,
    // which then has to build another.
    const int a = holder.get()->serial;
    const int b = holder.get()->serial;
    EXPECT_NE (a, b);
}

TEST (SharedInstance, whileOneIsHeldEveryCallGivesIt)
{
    SharedInstance<Probe> holder;
    const auto held = holder.get();
    const auto again = holder.get();
    EXPECT_EQ (again, held);
    EXPECT_EQ (again->serial, held->serial);
    // The two owners are held and again. The holder does not count as one, which is what lets the
    // instance die when its users let go.
    EXPECT_EQ (held.use_count(), 2);
}

// ---------------------------------------------------------------------------------------
// Grain textures

TEST (Grain, theSameArgumentsGiveTheSamePixels)
{
    const auto a = makeGrain (64, 3241, 0.13f);
    const auto b = makeGrain (64, 3241, 0.13f);
    EXPECT_FALSE (a == b); // two separate images...
    EXPECT_TRUE (samePixels (a, b)); // ...with the same content
    EXPECT_FALSE (samePixels (a, makeGrain (64, 3242, 0.13f)));
}

TEST (Grain, pixelsAreDrawnColumnByColumnFromTheSeed)
{
    const int size = 8, seed = 24301;
    const float gain = 0.9f;
    const auto image = makeGrain (size, seed, gain);

    // Pixel (0, 1) takes the second pair of draws and (1, 0) the (size + 1)th.
    juce::Random r (seed);
    // Visits run down a column before moving right: with size 8, visit 1 is pixel (0, 1) and visit
    // 8 is (1, 0). One visit past the first column is enough to tell this from row order.
    for (int visit = 0; visit <= size; ++visit)
    {
        // The order of draws matters: first the float for the alpha, then the bool for the shade.
        // Both are taken even if the alpha comes out 0, or all later pixels would shift. For d =
        // 0.5 the alpha is 0.7 * 0.5 * 255 * 0.9 = 80.3, cut to 80.
        const float d = r.nextFloat();
        const auto alpha = (juce::uint8) ((0.6f * d + 0.4f) * d * 255.0f * gain);
        const bool lightSpeck = r.nextBool();
        const auto pixel = rawPixel (image, visit / size, visit % size);

        EXPECT_EQ (pixel.getAlpha(), alpha) << "visit " << visit;
        // In premultiplied form a light speck with alpha 0 has red 0 too, hence the second
        // condition.
        EXPECT_EQ (pixel.getRed() > 0, lightSpeck && alpha > 0) << "visit " << visit;
    }
}

TEST (Grain, zeroGainIsFullyTransparent)
{
    const auto image = makeGrain (32, 7, 0.0f);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            ASSERT_EQ (rawPixel (image, x, y).getNativeARGB(), 0u) << x << ", " << y;
}

struct GrainGainRow
{
    const char* name;
    float gain;
    int maxAlpha; // the largest alpha (0.6 d + 0.4) d 255 gain can reach for d < 1
};

class GrainGain : public testing::TestWithParam<GrainGainRow> {};

TEST_P (GrainGain, specksAreLightOrDarkWithAlphaUpToTheGain)
{
    const int size = 128;
    const auto image = makeGrain (size, 3241, GetParam().gain);

    // The share of light specks is taken over visible pixels, because one with alpha 0 has no red
    // whichever shade was drawn and would be counted as dark.
    int highest = 0, light = 0, visible = 0;
    double sum = 0.0;
    for (int y = 0; y < size; ++y)
    {
        for (int x = 0; x < size; ++x)
        {
            const auto p = rawPixel (image, x, y);
            highest = juce::jmax (highest, (int) p.getAlpha());
            sum += p.getAlpha();

            // Premultiplied: a light speck is grey at its own alpha, a dark one black.
            visible += p.getAlpha() > 0 ? 1 : 0;
            if (p.getRed() > 0)
            {
                ++light;
                EXPECT_EQ (p.getRed(), p.getGreen());
                EXPECT_EQ (p.getRed(), p.getBlue());
                // A light speck is close to white, so its premultiplied red nearly equals its
                // alpha. One step is left for rounding.
                EXPECT_LE (std::abs ((int) p.getRed() - (int) p.getAlpha()), 1);
            }
            else
            {
                EXPECT_EQ (p.getGreen(), 0);
                EXPECT_EQ (p.getBlue(), 0);
            }
        }
    }

    EXPECT_LE (highest, GetParam().maxAlpha);
    // With 16384 draws some d comes close enough to 1 to land within one step of the limit.
    EXPECT_GE (highest, GetParam().maxAlpha - 1);
    EXPECT_NEAR ((double) light / visible, 0.5, 0.03);

    // The mean of (0.6 d + 0.4) d over uniform d is 0.4; truncation takes about half a step.
    const double expectedMean = juce::jmin (255.0, 0.4 * 255.0 * GetParam().gain - 0.5);
    // At a gain of 3 many alphas are cut to 255, which pulls the mean away from this formula, so
    // that row skips the check.
    if (GetParam().maxAlpha < 255)
    {
        EXPECT_NEAR (sum / (size * size), expectedMean, 0.02 * 255.0 * GetParam().gain + 0.3);
    }
}

INSTANTIATE_TEST_SUITE_P (Grain, GrainGain, testing::Values (
    GrainGainRow { "backdrop", 0.11f, 28 },
    GrainGainRow { "knob", 0.13f, 33 },
    GrainGainRow { "field", 0.15f, 38 },
    GrainGainRow { "half", 0.5f, 127 },
    GrainGainRow { "full", 1.0f, 254 },
    GrainGainRow { "clampedAbove", 3.0f, 255 }),
    [] (const testing::TestParamInfo<GrainGainRow>& row) { return std::string (row.param.name); });

TEST (GrainCache, theSameKeyGivesTheSameImageAndAnotherGainANewEntry)
{
    // Holding the cache keeps its entries between the calls below. Sizes are compared with the
    // count at the start, so entries already there do no harm.
    const auto cache = sharedGrainCache();
    const auto before = cache->entries.size();

    const auto a = grainImage (32, 99, 0.2f);
    const auto b = grainImage (32, 99, 0.2f);
    // Here == means the same pixel data, so the second call must return the stored image and not
    // an equal copy.
    EXPECT_TRUE (a == b);
    EXPECT_EQ (cache->entries.size(), before + 1);

    const auto c = grainImage (32, 99, 0.21f);
    EXPECT_FALSE (c == a);
    EXPECT_EQ (cache->entries.size(), before + 2);
    EXPECT_FLOAT_EQ (cache->entries.back().gain, 0.21f);
    // Adding the 0.21 entry must not have pushed out the first one.
    EXPECT_TRUE (grainImage (32, 99, 0.2f) == a);
}

TEST (GrainCache, aLookKeepsTheCacheAndItsKnobTexture)
{
    std::weak_ptr<GrainCache> watch;
    {
        Look look;
        // The temporary holder is gone after this line, so from here the Look alone keeps the
        // cache alive.
        watch = sharedGrainCache();
        EXPECT_EQ (look.knobGrain.getWidth(), 128);
        // Gives the same image because the Look still holds the cache. The next line then checks
        // the stored texture against one drawn afresh.
        EXPECT_TRUE (look.knobGrain == grainImage (128, 3241, 0.13f));
        EXPECT_TRUE (samePixels (look.knobGrain, makeGrain (128, 3241, 0.13f)));
        EXPECT_FALSE (watch.expired());
    }
    // Fails if anything outside the Look, such as a static or another test's leftover, still holds
    // the cache.
    EXPECT_TRUE (watch.expired());
}

// ---------------------------------------------------------------------------------------
// Tiling

TEST (TileImage, repeatsTheImageAtHalfSizeInsideTheAreaOnly)
{
    // Left half red, right half blue: at half size each 4-pixel tile is 2 red, 2 blue.
    juce::Image texture (juce::Image::ARGB, 8, 8, true);
    texture.clear ({ 0, 0, 4, 8 }, juce::Colours::red);
    texture.clear ({ 4, 0, 4, 8 }, juce::Colours::blue);

    auto image = filledImage (40, 20, juce::Colours::black);
    {
        juce::Graphics g (image);
        tileImage (g, texture, { 5, 4, 18, 10 }, 1.0f);
    }

    for (int x = 5; x < 23; ++x)
    {
        // Tiles start at the area's left edge, not at the image's: x = 6 is the second pixel of
        // the first tile and so red, while tiles counted from 0 would make it blue. The area is 18
        // wide, so the fifth tile is cut after its red half.
        const auto expected = ((x - 5) % 4) < 2 ? juce::Colours::red : juce::Colours::blue;
        const auto seen = image.getPixelAt (x, 8);
        EXPECT_LE (std::abs ((int) seen.getRed() - (int) expected.getRed()), 3) << "x " << x;
        EXPECT_LE (std::abs ((int) seen.getBlue() - (int) expected.getBlue()), 3) << "x " << x;
    }
    // These four points lie one pixel outside the area on each side: it spans x 5 to 22 and y 4 to
    // 13.
    EXPECT_EQ (image.getPixelAt (4, 8), juce::Colours::black);
    EXPECT_EQ (image.getPixelAt (23, 8), juce::Colours::black);
    EXPECT_EQ (image.getPixelAt (10, 3), juce::Colours::black);
    EXPECT_EQ (image.getPixelAt (10, 14), juce::Colours::black);
}

TEST (TileImage, drawsAtTheGivenOpacity)
{
    juce::Image texture (juce::Image::ARGB, 4, 4, false);
    texture.clear (texture.getBounds(), juce::Colours::white);

    auto image = filledImage (8, 8, juce::Colours::black);
    {
        juce::Graphics g (image);
        tileImage (g, texture, image.getBounds(), 0.25f);
    }
    // White over black at a quarter opacity is 0.25 * 255 = 63.75.
    EXPECT_NEAR (image.getPixelAt (3, 3).getRed(), 64, 2);
}

// ---------------------------------------------------------------------------------------
// Canvas

TEST (Canvas, withoutACallbackItPaintsNothing)
{
    Canvas canvas;
    canvas.setBounds (0, 0, 30, 20);

    const auto backdrop = juce::Colour (0xff11131a);
    auto image = filledImage (30, 20, backdrop);
    {
        juce::Graphics g (image);
        canvas.paintEntireComponent (g, false);
    }
    EXPECT_TRUE (samePixels (image, filledImage (30, 20, backdrop)));
    // A canvas that may paint nothing must not claim to be opaque, or its parent would not be
    // drawn behind it.
    EXPECT_FALSE (canvas.isOpaque());
}

TEST (Canvas, itsCallbackPaintsIntoTheGivenGraphics)
{
    Canvas canvas;
    canvas.setBounds (0, 0, 30, 20);
    int calls = 0;
    canvas.onPaint = [&calls] (juce::Graphics& g)
    {
        ++calls;
        g.setColour (juce::Colours::white);
        g.fillRect (2, 3, 4, 5);
    };

    auto image = filledImage (30, 20, juce::Colours::black);
    {
        juce::Graphics g (image);
        canvas.paintEntireComponent (g, false);
    }
    EXPECT_EQ (calls, 1);
    // The rectangle covers x 2 to 5 and y 3 to 7, so the first point lies inside it and the second
    // well outside.
    EXPECT_EQ (image.getPixelAt (3, 4), juce::Colours::white);
    EXPECT_EQ (image.getPixelAt (10, 10), juce::Colours::black);
}
