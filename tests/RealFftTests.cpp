#include "dsp/RealFft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace
{
constexpr double twoPi = 6.283185307179586476925;

// The transform by its definition, in double precision.
std::vector<std::complex<double>> directTransform (const std::vector<float>& x)
{
    const size_t n = x.size();
    std::vector<std::complex<double>> bins (n / 2 + 1);
    for (size_t k = 0; k <= n / 2; ++k)
        for (size_t j = 0; j < n; ++j)
            bins[k] += (double) x[j] * std::polar (1.0, -twoPi * (double) ((j * k) % n) / (double) n);
    return bins;
}

std::vector<float> noise (size_t n, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    std::vector<float> x (n);
    for (auto& v : x)
        v = uniform (random);
    return x;
}

// Fills the transform's input with noise and returns it.
std::vector<float> loadNoise (kel::RealFft& fft, unsigned seed)
{
    auto x = noise ((size_t) fft.size(), seed);
    std::copy (x.begin(), x.end(), fft.time());
    return x;
}

// Every size the processor uses and the smallest ones, where the pairing of bins has its edge cases.
class RealFftSizes : public ::testing::TestWithParam<int>
{
};

TEST_P (RealFftSizes, ForwardMatchesTheDefinition)
{
    kel::RealFft fft (GetParam());
    const auto n = (size_t) fft.size();
    const auto x = loadNoise (fft, 7u);
    fft.forward();

    const auto exact = directTransform (x);
    double worst = 0.0;
    for (size_t k = 0; k <= n / 2; ++k)
        worst = std::max (worst, std::abs (std::complex<double> (fft.bins()[k]) - exact[k]));
    // Rounding grows with the square root of the size and the log of it; white noise of unit
    // range has bins of about sqrt(n / 3).
    EXPECT_LT (worst, 1.0e-6 * std::sqrt ((double) n) * (1.0 + std::log2 ((double) n))) << "n = " << n;
    EXPECT_EQ (fft.bins()[0].imag(), 0.0f);
    EXPECT_EQ (fft.bins()[n / 2].imag(), 0.0f);
}

TEST_P (RealFftSizes, InverseMatchesTheDefinitionAndIgnoresTheEdgeBinsImaginaryParts)
{
    kel::RealFft fft (GetParam());
    const auto n = (size_t) fft.size();
    // A spectrum of a real signal, scaled bin by bin as the denoiser does, with junk in the
    // imaginary parts that a real signal cannot have.
    const auto x = noise (n, 11u + (unsigned) n);
    const auto spectrum = directTransform (x);
    std::vector<double> factor (n / 2 + 1);
    for (size_t k = 0; k <= n / 2; ++k)
    {
        factor[k] = 0.1 + 0.9 * (double) ((k * 37) % 11) / 10.0;
        fft.bins()[k] = std::complex<float> (spectrum[k] * factor[k]);
    }
    fft.bins()[0].imag (5.0f);
    fft.bins()[n / 2].imag (-3.0f);
    fft.inverse();

    double worst = 0.0;
    for (size_t j = 0; j < n; ++j)
    {
        double exact = 0.0;
        for (size_t k = 0; k <= n / 2; ++k)
        {
            const double weight = k == 0 || k == n / 2 ? 1.0 : 2.0;
            const auto term = spectrum[k] * factor[k] * std::polar (1.0, twoPi * (double) ((j * k) % n) / (double) n);
            exact += weight * term.real();
        }
        worst = std::max (worst, std::abs ((double) fft.time()[j] - exact / (double) n));
    }
    EXPECT_LT (worst, 1.0e-6 * (1.0 + std::log2 ((double) n))) << "n = " << n;
}

TEST_P (RealFftSizes, RoundTripGivesTheSignalBack)
{
    kel::RealFft fft (GetParam());
    const auto x = loadNoise (fft, 3u);
    fft.forward();
    fft.inverse();
    const auto n = x.size();
    for (size_t j = 0; j < n; ++j)
        ASSERT_NEAR (fft.time()[j], x[j], 1.0e-6f * (1.0f + std::log2 ((float) n))) << "n = " << n << ", sample " << j;
}

INSTANTIATE_TEST_SUITE_P (Orders, RealFftSizes, ::testing::Values (1, 2, 3, 4, 10, 11, 13));
} // namespace
