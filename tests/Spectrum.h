#pragma once

#include <vector>

namespace test
{
// Averaged power spectrum (Welch, Hann window, half overlap) of a signal.
struct Spectrum
{
    Spectrum (const std::vector<float>& signal, double sampleRate, int order = 12);

    // Mean power density over [lowHz, highHz).
    double density (double lowHz, double highHz) const;

    // Frequency of the strongest bin within [lowHz, highHz).
    double peakHz (double lowHz, double highHz) const;

    // Power of the bin nearest to hz, relative to the strongest bin of the spectrum, in dB.
    double levelDb (double hz) const;

    double binHz() const { return sampleRate / size; }

    double sampleRate;
    int size;
    std::vector<double> power; // size / 2 + 1 bins
};

// Pearson correlation of two equally long signals.
double correlation (const std::vector<float>& a, const std::vector<float>& b);

// Fourth standardised moment: 1.8 for uniform noise, 3 for Gaussian, large for sparse clicks.
double kurtosis (const std::vector<float>& s);
} // namespace test
