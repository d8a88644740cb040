// The lane helpers whose answer decides which path a slice takes.

#include "engine/Lanes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
struct ZeroRow
{
    const char* name;
    int length;
    int at;      // where `value` goes, or -1 for none
    float value;
    bool allPositiveZero;
};

class PositiveZero : public ::testing::TestWithParam<ZeroRow> {};
} // namespace

// The host's silence is +0 to the bit. A -0 or a denormal is not: the engine forms such a
// slice's signal as it is, and a -0 reaches the scopes as itself. Every position counts,
// in the pairs of four, in a lone group of four and in the tail of an odd length.
TEST_P (PositiveZero, isTrueOnlyForPlusZeroInEverySample)
{
    const ZeroRow& row = GetParam();
    std::vector<float> x ((size_t) row.length + 1, 0.0f);
    x[(size_t) row.length] = 1.0f; // past the end: never read
    if (row.at >= 0)
        x[(size_t) row.at] = row.value;
    EXPECT_EQ (lanes::allPositiveZero (x.data(), row.length), row.allPositiveZero);
    EXPECT_EQ (lanes::allPositiveZero (x.data() + 1, row.length > 0 ? row.length - 1 : 0),
               row.at < 1 || row.allPositiveZero) << "unaligned, one sample shorter";
}

INSTANTIATE_TEST_SUITE_P (Lanes, PositiveZero, ::testing::Values (
    ZeroRow { "empty", 0, -1, 0.0f, true },
    ZeroRow { "fullSlice", 64, -1, 0.0f, true },
    ZeroRow { "oddSlice", 61, -1, 0.0f, true },
    ZeroRow { "minusZeroFirst", 64, 0, -0.0f, false },
    ZeroRow { "minusZeroInSecondOfPair", 64, 13, -0.0f, false },
    ZeroRow { "minusZeroLast", 64, 63, -0.0f, false },
    ZeroRow { "minusZeroInLoneFour", 12, 9, -0.0f, false },
    ZeroRow { "minusZeroInTail", 61, 60, -0.0f, false },
    ZeroRow { "denormal", 64, 40, std::numeric_limits<float>::denorm_min(), false },
    ZeroRow { "tinyInTail", 3, 2, 1e-30f, false },
    ZeroRow { "notANumber", 64, 31, std::numeric_limits<float>::quiet_NaN(), false },
    ZeroRow { "sound", 64, 7, 0.25f, false }),
    [] (const auto& row) { return std::string (row.param.name); });

namespace
{
struct UsableRow
{
    const char* name;
    float value;
    bool usable;
};

class Usable : public ::testing::TestWithParam<UsableRow> {};
} // namespace

// The lanes' test of a slice against non-finite and absurd values answers as the
// one-by-one test does, wherever the value sits: in a pair of fours, a lone four or the
// tail of a length that is no multiple of four.
TEST_P (Usable, lanesAnswerAsTheOneByOneTestAtEveryPosition)
{
    const UsableRow& row = GetParam();
    for (int length : { 64, 61, 12, 3 })
        for (int at = 0; at < length; ++at)
        {
            std::vector<float> x ((size_t) length, 0.5f);
            x[(size_t) at] = row.value;
            EXPECT_EQ (isUsableSignal (x.data(), length), row.usable);
            EXPECT_EQ (lanes::allUsable (x.data(), length), row.usable) << "length " << length << ", at " << at;
        }
}

INSTANTIATE_TEST_SUITE_P (Lanes, Usable, ::testing::Values (
    UsableRow { "sound", -0.9f, true },
    UsableRow { "atTheBound", -1.0e15f, true },
    UsableRow { "pastTheBound", 1.0000001e15f, false },
    UsableRow { "infinity", -std::numeric_limits<float>::infinity(), false },
    UsableRow { "notANumber", std::numeric_limits<float>::quiet_NaN(), false }),
    [] (const auto& row) { return std::string (row.param.name); });
