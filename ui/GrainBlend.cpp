#include "ui/GrainBlend.h"

#include <xsimd/xsimd.hpp>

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
// Eight 16-bit lanes: each holds two neighbouring bytes of the row, blended apart.
using Lanes = xsimd::batch<uint16_t, Arch>;
constexpr int laneBytes = (int) (Lanes::size * 2);

inline Lanes blendHalf (Lanes d, Lanes c, Lanes a)
{
    const Lanes full (256), top (255);
    return xsimd::min (c + ((d * (full - a)) >> 8), top);
}
#endif

constexpr int bytesPerPixel = 3;
} // namespace

void GrainBlend::build (const juce::Image& argb)
{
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
            rgb.set (pixel);
            static_assert (sizeof (juce::PixelRGB) == bytesPerPixel, "packed RGB pixels");
            std::memcpy (c + x * bytesPerPixel, &rgb, bytesPerPixel);
            std::memset (a + x * bytesPerPixel, pixel.getAlpha(), bytesPerPixel);
        }
    }
}

void GrainBlend::blendRowScalar (uint8_t* dst, const uint8_t* c, const uint8_t* a, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        dst[i] = (uint8_t) juce::jmin (255u, (uint32_t) c[i] + (((uint32_t) dst[i] * (256u - a[i])) >> 8));
}

void GrainBlend::blendRow (uint8_t* dst, const uint8_t* c, const uint8_t* a, int bytes)
{
    int i = 0;
#ifndef PLUMO_GRAIN_BLEND_SCALAR
    const Lanes lowByte (0x00ff);
    for (; i + laneBytes <= bytes; i += laneBytes)
    {
        uint16_t d16[Lanes::size], c16[Lanes::size], a16[Lanes::size];
        std::memcpy (d16, dst + i, laneBytes);
        std::memcpy (c16, c + i, laneBytes);
        std::memcpy (a16, a + i, laneBytes);
        const auto d = Lanes::load_unaligned (d16), cs = Lanes::load_unaligned (c16), as = Lanes::load_unaligned (a16);
        const auto even = blendHalf (d & lowByte, cs & lowByte, as & lowByte);
        const auto odd = blendHalf (d >> 8, cs >> 8, as >> 8);
        (even | (odd << 8)).store_unaligned (d16);
        std::memcpy (dst + i, d16, laneBytes);
    }
#endif
    blendRowScalar (dst + i, c + i, a + i, bytes - i);
}

void GrainBlend::blendOnto (juce::Image& target, juce::Rectangle<int> area, juce::Point<int> origin) const
{
    if (isEmpty() || ! target.isValid() || target.getFormat() != juce::Image::RGB)
        return;

    area = area.getIntersection (target.getBounds()).getIntersection ({ origin.x, origin.y, width, height });
    if (area.isEmpty())
        return;

    const juce::Image::BitmapData pixels (target, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                                          juce::Image::BitmapData::readWrite);
    jassert (pixels.pixelStride == bytesPerPixel);
    const int bytes = area.getWidth() * bytesPerPixel;
    for (int row = 0; row < area.getHeight(); ++row)
    {
        const int y = area.getY() + row - origin.y;
        const size_t offset = (size_t) ((y * width + area.getX() - origin.x) * bytesPerPixel);
        blendRow (pixels.getLinePointer (row), colour.data() + offset, alpha.data() + offset, bytes);
    }
}
} // namespace plumo::ui
