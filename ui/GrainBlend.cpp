/*
 * Blends premultiplied colour over RGB images as plain runs of bytes, and fills or copies through
 * antialiased paths. GrainBlend::build splits a picture into a colour plane and an alpha plane;
 * blendOnto clips the area and hands each row to blendRow, which takes the widest lanes first and
 * leaves the remainder to narrower forms. fillPathInLanes rasterises a path into an edge table and
 * runs it through LaneGradient, which sends full runs of a horizontal gradient to the same
 * blendRow. copyThroughPath uses an edge table too, but with the framework's image filler.
 */
#include "ui/GrainBlend.h"

#include "engine/Platform.h"

#include <xsimd/xsimd.hpp>

#if defined(__x86_64__)
 #include <immintrin.h>
#endif

#include <cstring>

namespace plumo::ui
{
namespace
{
#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
using Arch = xsimd::sse2;
#elif defined(__aarch64__) || defined(_M_ARM64)
using Arch = xsimd::neon64;
#else
#define PLUMO_GRAIN_BLEND_SCALAR 1
#endif

#ifndef PLUMO_GRAIN_BLEND_SCALAR
// Sixteen bytes of a row at once: the products in 16-bit lanes (each holds two neighbouring
// bytes, taken apart), the sum in bytes with saturation, which is the clamp at 255.
using Bytes = xsimd::batch<uint8_t, Arch>;
using Words = xsimd::batch<uint16_t, Arch>;
constexpr int laneBytes = (int) Bytes::size;

// (d * (256 - a)) >> 8 for every byte: at most 255, so it fits its byte again.
inline Bytes keptOfDestination (Bytes d, Bytes a)
{
    const Words dw = xsimd::bitwise_cast<Words> (d), aw = xsimd::bitwise_cast<Words> (a);
    // The factor is 256 - a, not 255 - a, so alpha 0 gives (d * 256) >> 8 = d and leaves the byte
    // unchanged, while alpha 255 gives d >> 8 = 0. The largest product, 255 * 256 = 65280, still
    // fits an unsigned 16-bit lane.
    const Words lowByte (0x00ff), full (256);
    const Words even = ((dw & lowByte) * (full - (aw & lowByte))) >> 8;
    const Words odd = ((dw >> 8) * (full - (aw >> 8))) >> 8;
    // Both halves are at most 255, so after the shift they occupy separate bytes and can be joined
    // with a plain or.
    return xsimd::bitwise_cast<Bytes> (even | (odd << 8));
}
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define PLUMO_GRAIN_BLEND_AVX2 1
// The same blend 32 bytes at once where the processor has AVX2 (the baseline build is
// SSE2 only, so this one function is compiled for AVX2 and chosen at run time). The
// products are exact in 16 bits, so it gives the bits of the scalar form.
__attribute__ ((target ("avx2"))) int blendRowAvx2 (uint8_t* dst, const uint8_t* c, const uint8_t* a, int bytes)
{
    const __m256i lowByte = _mm256_set1_epi16 (0x00ff), full = _mm256_set1_epi16 (256);
    int i = 0;
    // Only whole groups of 32 bytes are taken, so nothing is read or written past the end of the
    // row.
    for (; i + 32 <= bytes; i += 32)
    {
        const __m256i d = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (dst + i));
        const __m256i al = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (a + i));
        const __m256i even = _mm256_srli_epi16 (_mm256_mullo_epi16 (_mm256_and_si256 (d, lowByte),
                                                                    _mm256_sub_epi16 (full, _mm256_and_si256 (al, lowByte))), 8);
        const __m256i odd = _mm256_srli_epi16 (_mm256_mullo_epi16 (_mm256_srli_epi16 (d, 8),
                                                                   _mm256_sub_epi16 (full, _mm256_srli_epi16 (al, 8))), 8);
        const __m256i kept = _mm256_or_si256 (even, _mm256_slli_epi16 (odd, 8));
        const __m256i sum = _mm256_adds_epu8 (_mm256_loadu_si256 (reinterpret_cast<const __m256i*> (c + i)), kept);
        _mm256_storeu_si256 (reinterpret_cast<__m256i*> (dst + i), sum);
    }
    // The number of bytes done, a multiple of 32; the caller carries on from there. For a row of
    // 100 bytes it is 96.
    return i;
}

// Asked once: the answer does not change while the program runs.
bool avx2Here()
{
    static const bool has = processorHasAvx2();
    return has;
}
#endif

constexpr int bytesPerPixel = 3;
} // namespace

void GrainBlend::build (const juce::Image& argb)
{
    // Emptied before the format check, so that a rejected image leaves isEmpty() true instead of
    // keeping the previous picture.
    width = height = 0;
    colour.clear();
    alpha.clear();
    if (! argb.isValid() || argb.getFormat() != juce::Image::ARGB)
        return;

    width = argb.getWidth();
    height = argb.getHeight();
    colour.resize ((size_t) (width * height * bytesPerPixel));
    alpha.resize (colour.size());

    const juce::Image::BitmapData source (argb, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < height; ++y)
    {
        auto* c = colour.data() + (size_t) (y * width * bytesPerPixel);
        auto* a = alpha.data() + (size_t) (y * width * bytesPerPixel);
        for (int x = 0; x < width; ++x)
        {
            const auto& pixel = *reinterpret_cast<const juce::PixelARGB*> (source.getPixelPointer (x, y));
            // The RGB pixel's own byte order, whatever the platform's is.
            juce::PixelRGB rgb;
            // The channels are copied as they are, still multiplied by alpha; the blend relies on
            // this, since it adds them without scaling.
            rgb.set (pixel);
            static_assert (sizeof (juce::PixelRGB) == bytesPerPixel, "packed RGB pixels");
            std::memcpy (c + x * bytesPerPixel, &rgb, bytesPerPixel);
            std::memset (a + x * bytesPerPixel, pixel.getAlpha(), bytesPerPixel);
        }
    }
}

// The reference arithmetic that the lane forms must match. With dst 200, colour 50 and alpha 128
// the result is 50 + ((200 * 128) >> 8) = 150. A colour byte no larger than its alpha cannot push
// the sum past 255; the clamp catches the others.
void GrainBlend::blendRowScalar (uint8_t* dst, const uint8_t* c, const uint8_t* a, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        dst[i] = (uint8_t) juce::jmin (255u, (uint32_t) c[i] + (((uint32_t) dst[i] * (256u - a[i])) >> 8));
}

void GrainBlend::blendRow (uint8_t* dst, const uint8_t* c, const uint8_t* a, int bytes)
{
    // `i` is carried from one form to the next, so each byte is blended exactly once; blending one
    // twice would darken or lighten it again. Of 100 bytes, AVX2 does 96 and the scalar form 4;
    // without AVX2, six lanes of sixteen do the same 96.
    int i = 0;
#ifdef PLUMO_GRAIN_BLEND_AVX2
    if (avx2Here())
        i = blendRowAvx2 (dst, c, a, bytes);
#endif
#ifndef PLUMO_GRAIN_BLEND_SCALAR
    for (; i + laneBytes <= bytes; i += laneBytes)
    {
        // Unaligned loads are needed because a run may start at any pixel, that is at any multiple
        // of three bytes.
        const auto d = Bytes::load_unaligned (dst + i);
        const auto sum = xsimd::sadd (Bytes::load_unaligned (c + i), keptOfDestination (d, Bytes::load_unaligned (a + i)));
        sum.store_unaligned (dst + i);
    }
#endif
    blendRowScalar (dst + i, c + i, a + i, bytes - i);
}

void GrainBlend::blendOnto (juce::Image& target, juce::Rectangle<int> area, juce::Point<int> origin) const
{
    if (isEmpty() || ! target.isValid() || target.getFormat() != juce::Image::RGB)
        return;

    // After this the area lies inside both the target and the picture, which keeps the plane
    // offsets below from going negative or past the end.
    area = area.getIntersection (target.getBounds()).getIntersection ({ origin.x, origin.y, width, height });
    if (area.isEmpty())
        return;

    const juce::Image::BitmapData pixels (target, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                                          juce::Image::BitmapData::readWrite);
    jassert (pixels.pixelStride == bytesPerPixel);
    const int bytes = area.getWidth() * bytesPerPixel;
    for (int row = 0; row < area.getHeight(); ++row)
    {
        // From target to picture coordinates. With origin (10, 20) and an area starting at (12,
        // 25), the first row is y = 5 and the offset is (5 * width + 2) * 3.
        const int y = area.getY() + row - origin.y;
        const size_t offset = (size_t) ((y * width + area.getX() - origin.x) * bytesPerPixel);
        blendRow (pixels.getLinePointer (row), colour.data() + offset, alpha.data() + offset, bytes);
    }
}
} // namespace plumo::ui

namespace plumo::ui
{
namespace
{
namespace rh = juce::RenderingHelpers;
using FrameworkGradient = rh::EdgeTableFillers::Gradient<juce::PixelRGB, rh::GradientPixelIterators::Linear>;

// The renderer's gradient filler, whose fully covered runs blend from one row of the
// gradient's colours laid out as byte planes: a horizontal gradient's colour depends on x
// alone, so the row serves every line.
struct LaneGradient : FrameworkGradient
{
    LaneGradient (const juce::Image::BitmapData& dest, const juce::ColourGradient& gradient, const juce::AffineTransform& t,
                  const juce::PixelARGB* lookup, int entries)
        : FrameworkGradient (dest, gradient, t, lookup, entries),
          pixels (dest),
          lanes (horizontal && ! vertical)
    {
        // Vertical, slanted and degenerate gradients keep the framework's own filling and need no
        // planes.
        if (! lanes)
            return;
        // The row spans the whole width of the destination, so a run's x indexes it directly, with
        // no offset for the clip.
        colour.resize ((size_t) (pixels.width * bytesPerPixel));
        alpha.resize (colour.size());
        for (int x = 0; x < pixels.width; ++x)
        {
            const auto c = rh::GradientPixelIterators::Linear::getPixel (x);
            juce::PixelRGB rgb;
            rgb.set (c);
            std::memcpy (colour.data() + x * bytesPerPixel, &rgb, bytesPerPixel);
            std::memset (alpha.data() + x * bytesPerPixel, c.getAlpha(), bytesPerPixel);
        }
    }

    void setEdgeTableYPos (int y) noexcept
    {
        // The base class must hear of the line as well: it still draws the partly covered pixels
        // and every run when `lanes` is false.
        FrameworkGradient::setEdgeTableYPos (y);
        line = pixels.getLinePointer (y);
    }

    void handleEdgeTableLineFull (int x, int width) const noexcept
    {
        if (! lanes)
            return FrameworkGradient::handleEdgeTableLineFull (x, width);
        // One offset serves the image line and both planes, as all three begin at x = 0 and hold
        // three bytes per pixel.
        const size_t at = (size_t) (x * bytesPerPixel);
        GrainBlend::blendRow (line + at, colour.data() + at, alpha.data() + at, width * bytesPerPixel);
    }

    void handleEdgeTableLine (int x, int width, int alphaLevel) const noexcept
    {
        // A level of 255 is full coverage and can go through the lanes too. Lower levels need the
        // colours scaled by the coverage, which the base class does.
        if (alphaLevel >= 0xff)
            return handleEdgeTableLineFull (x, width);
        FrameworkGradient::handleEdgeTableLine (x, width, alphaLevel);
    }

    // Held by reference, so the bitmap data must outlive the filler.
    const juce::Image::BitmapData& pixels;
    const bool lanes;
    // Set by setEdgeTableYPos, which the edge table calls for a line before handing over its runs.
    uint8_t* line = nullptr;
    std::vector<uint8_t> colour, alpha;
};
} // namespace

void fillPathInLanes (juce::Image& target, juce::Rectangle<int> clip, const juce::Path& path,
                      const juce::AffineTransform& toDevice, const juce::ColourGradient& gradient)
{
    // The steps of the renderer's fillPath and fillShape for a gradient fill, in order.
    clip = clip.getIntersection (target.getBounds());
    if (path.isEmpty() || clip.isEmpty() || target.getFormat() != juce::Image::RGB || gradient.isRadial
        || ! path.getBoundsTransformed (toDevice).getSmallestIntegerContainer().intersects (clip))
        return;

    juce::EdgeTable shape (clip, path, toDevice);
    // Whatever the table's bounds cover beyond `clip` is cut out, so no pixel outside it is
    // painted. If the bounds lie inside the clip, the list is empty and the loop does nothing.
    juce::RectangleList<int> outside (shape.getMaximumBounds());
    outside.subtract (clip);
    for (const auto& r : outside)
        shape.excludeRectangle (r);
    if (shape.isEmpty())
        return;

    auto g2 = gradient;
    // Pixel x stands for its centre at x + 0.5, so the gradient moves back by half a pixel to be
    // looked up at whole coordinates. A pure translation is then folded into the end points of the
    // copy, leaving the identity as transform.
    auto t = toDevice.translated (-0.5f, -0.5f);
    if (t.isOnlyTranslation())
    {
        g2.point1.applyTransform (t);
        g2.point2.applyTransform (t);
        t = {};
    }

    // The filler reads its colours from this table, so it has to live until the iteration is over.
    juce::HeapBlock<juce::PixelARGB> lookup;
    const int entries = g2.createLookupTable (t, lookup);
    const juce::Image::BitmapData pixels (target, juce::Image::BitmapData::readWrite);
    LaneGradient filler (pixels, g2, t, lookup, entries);
    // iterate is a template on the filler's type, so the methods LaneGradient redefines are found
    // without being virtual. Passed as a FrameworkGradient, the filler would bypass the lanes.
    shape.iterate (filler);
}
} // namespace plumo::ui

namespace plumo::ui
{
void copyThroughPath (juce::Image& target, juce::Rectangle<int> clip, const juce::Path& path,
                      const juce::AffineTransform& toDevice, const juce::Image& source)
{
    // The source is not repeated by the filler below, so the clip must also stay within its
    // bounds.
    clip = clip.getIntersection (target.getBounds()).getIntersection (source.getBounds());
    if (path.isEmpty() || clip.isEmpty() || target.getFormat() != juce::Image::RGB || source.getFormat() != juce::Image::RGB)
        return;

    juce::EdgeTable shape (clip, path, toDevice);
    if (shape.isEmpty())
        return;

    const juce::Image::BitmapData to (target, juce::Image::BitmapData::readWrite);
    const juce::Image::BitmapData from (source, juce::Image::BitmapData::readOnly);
    // Full opacity and zero offsets: each target pixel takes the source pixel at the same
    // position, mixed in by coverage along the path's edge.
    rh::EdgeTableFillers::ImageFill<juce::PixelRGB, juce::PixelRGB, false> filler (to, from, 255, 0, 0);
    shape.iterate (filler);
}
} // namespace plumo::ui
