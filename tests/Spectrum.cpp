/*
 * Reduces test signals to numbers: power per frequency bin averaged over windowed frames, plus two
 * whole-signal statistics. The constructor does all the transforming and fills power; the queries
 * only read it, turning hertz into bin numbers through binHz(). Bin 0, the constant offset, is
 * left out of the ranges and of the reference peak. Power is not scaled by window or frame size,
 * so raw values compare only between spectra of the same order.
 */
#include "Spectrum.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace test
{
Spectrum::Spectrum (const std::vector<float>& signal, double rate, int order)
    : sampleRate (rate), size (1 << order), power ((size_t) (size / 2 + 1), 0.0)
{
    juce::dsp::FFT fft (order);
    // The transform works in place and needs room for twice its size, hence the second half and
    // the clearing before each frame.
    std::vector<float> frame ((size_t) (2 * size));
    int frames = 0;
    for (size_t start = 0; start + (size_t) size <= signal.size(); start += (size_t) size / 2)
    {
        std::fill (frame.begin(), frame.end(), 0.0f);
        for (int i = 0; i < size; ++i)
        {
            const double w = 0.5 - 0.5 * std::cos (2.0 * 3.14159265358979 * i / size);
            frame[(size_t) i] = (float) (signal[start + (size_t) i] * w);
        }
        fft.performFrequencyOnlyForwardTransform (frame.data());
        for (size_t b = 0; b < power.size(); ++b)
            power[b] += (double) frame[b] * frame[b];
        ++frames;
    }
    // A signal shorter than one frame adds nothing; dividing by at least 1 keeps its power at 0.
    for (auto& p : power)
        p /= std::max (1, frames);
}

double Spectrum::density (double lowHz, double highHz) const
{
    // Rounding both ends up makes the range half open: at 48000 Hz and order 12 a bin is 11.71875
    // Hz wide, so 1000 to 2000 Hz covers bins 86 to 170.
    const auto lo = (size_t) std::max (1.0, std::ceil (lowHz / binHz()));
    const auto hi = (size_t) std::min ((double) power.size(), std::ceil (highHz / binHz()));
    double sum = 0.0;
    for (size_t b = lo; b < hi; ++b)
        sum += power[b];
    return hi > lo ? sum / (double) (hi - lo) : 0.0;
}

double Spectrum::peakHz (double lowHz, double highHz) const
{
    const auto lo = (size_t) std::max (1.0, std::ceil (lowHz / binHz()));
    const auto hi = (size_t) std::min ((double) power.size(), std::ceil (highHz / binHz()));
    size_t best = lo;
    for (size_t b = lo; b < hi; ++b)
        if (power[b] > power[best])
            best = b;
    return (double) best * binHz();
}

double Spectrum::levelDb (double hz) const
{
    const double top = *std::max_element (power.begin() + 1, power.end());
    const auto b = (size_t) std::lround (hz / binHz());
    return 10.0 * std::log10 (std::max (power[std::min (b, power.size() - 1)], 1e-30) / top);
}

double correlation (const std::vector<float>& a, const std::vector<float>& b)
{
    const size_t n = std::min (a.size(), b.size());
    double ma = 0, mb = 0;
    for (size_t i = 0; i < n; ++i)
    {
        ma += a[i];
        mb += b[i];
    }
    ma /= (double) n;
    mb /= (double) n;
    double sab = 0, saa = 0, sbb = 0;
    for (size_t i = 0; i < n; ++i)
    {
        const double x = a[i] - ma, y = b[i] - mb;
        sab += x * y;
        saa += x * x;
        sbb += y * y;
    }
    // The tiny term gives 0 instead of 0 / 0 when a signal is constant.
    return sab / std::sqrt (saa * sbb + 1e-300);
}

double kurtosis (const std::vector<float>& s)
{
    double mean = 0;
    for (float x : s)
        mean += x;
    mean /= (double) s.size();
    double m2 = 0, m4 = 0;
    for (float x : s)
    {
        const double d = x - mean;
        m2 += d * d;
        m4 += d * d * d * d;
    }
    m2 /= (double) s.size();
    m4 /= (double) s.size();
    return m4 / (m2 * m2 + 1e-300);
}
} // namespace test
