// The constant tables and the escape estimators' starting values: every entry is part of the
// stream format, so a wrong one shows up only as a wrong model much later in a stream.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "model_harness.h"

namespace {

using ::testing::ElementsAreArray;

TEST(PpmdTables, SizeClassesGrowBy1Then2Then3Then4) {
    const uint8_t expected[FreeListCount] = {
        1,  2,  3,  4,  6,  8,  10, 12, 15, 18, 21, 24,  28,  32,  36,  40,  44,  48,  52,
        56, 60, 64, 68, 72, 76, 80, 84, 88, 92, 96, 100, 104, 108, 112, 116, 120, 124, 128};
    EXPECT_THAT(Tables.unitsForIndex, ElementsAreArray(expected));
}

// IndexForUnits must name the smallest class that holds n units: one class too small corrupts
// the neighbouring block, one too large wastes memory and moves the exhaustion point.
TEST(PpmdTables, IndexForUnitsIsTheSmallestClassThatFits) {
    for (unsigned n = 1; n <= MaxUnitsPerBlock; ++n) {
        unsigned i = Tables.indexForUnits[n - 1];
        EXPECT_GE(Tables.unitsForIndex[i], n) << n;
        if (i > 0) {
            EXPECT_LT(Tables.unitsForIndex[i - 1], n) << n;
        }
    }
    const std::pair<unsigned, unsigned> spots[] = {
        {1, 0}, {4, 3}, {5, 4}, {7, 5}, {13, 8}, {16, 9}, {25, 12}, {29, 13}, {127, 37}, {128, 37}};
    for (auto [n, index] : spots) EXPECT_EQ(Tables.indexForUnits[n - 1], index) << n;
}

TEST(PpmdTables, SuffixBinIndexSteps) {
    const std::pair<unsigned, unsigned> spots[] = {{0, 0},  {1, 2},  {2, 4},   {10, 4},
                                                   {11, 6}, {12, 6}, {200, 6}, {255, 6}};
    for (auto [n, value] : spots) EXPECT_EQ(Tables.suffixBinIndex[n], value) << n;
}

// Value m from 5 on fills m − 4 entries; the last value, 27, is cut to two entries.
TEST(PpmdTables, FreqQuantizerRepeatsEachValueOneMoreTime) {
    const std::pair<unsigned, unsigned> spots[] = {
        {0, 0},    {4, 4},    {5, 5},    {6, 6},    {7, 6},    {8, 7},    {10, 7},
        {11, 8},   {14, 8},   {15, 9},   {194, 23}, {195, 24}, {214, 24}, {215, 25},
        {235, 25}, {236, 26}, {257, 26}, {258, 27}, {259, 27}};
    for (auto [i, value] : spots) EXPECT_EQ(Tables.freqQuantizer[i], value) << i;
    for (unsigned i = 1; i < sizeof Tables.freqQuantizer; ++i)
        EXPECT_LE(Tables.freqQuantizer[i] - Tables.freqQuantizer[i - 1], 1) << i;
}

TEST(PpmdTables, RootSeeStartsAs0x84ACAF8F) {
    EXPECT_EQ(Estimator.rootSee.meanSum, 0xAF8F);
    EXPECT_EQ(Estimator.rootSee.shift, 0xAC);
    EXPECT_EQ(Estimator.rootSee.count, 0x84);
}

TEST(PpmdEstimators, BinarySeeRowsStartFromTheEscapeBase) {
    ResetEscapeEstimators();
    const uint16_t row0[8] = {8594, 12385, 4897, 7047, 3504, 4770, 3303, 4056};
    const uint16_t row24[8] = {16312, 16347, 16278, 16298, 16265, 16277, 16263, 16270};
    for (unsigned k = 0; k < BinarySeeColumns; ++k) {
        EXPECT_EQ(Estimator.binarySee[0][k], row0[k % 8]) << k;
        EXPECT_EQ(Estimator.binarySee[24][k], row24[k % 8]) << k;
    }
    // Each row is more confident than the one before.
    for (unsigned r = 1; r < BinarySeeRows; ++r)
        EXPECT_GT(Estimator.binarySee[r][0], Estimator.binarySee[r - 1][0]) << r;
}

TEST(PpmdEstimators, SeeTableRowsStartAtShift3Count7) {
    ResetEscapeEstimators();
    const uint16_t firstSums[8] = {56, 72, 88, 120, 168, 232, 312, 408};
    for (unsigned r = 0; r < SeeRows; ++r) {
        for (unsigned k = 0; k < SeeColumns; ++k) {
            const SeeContext &e = Estimator.seeTable[r][k];
            if (r < 8) {
                EXPECT_EQ(e.meanSum, firstSums[r]) << r;
            }
            EXPECT_EQ(e.shift, 3) << r;
            EXPECT_EQ(e.count, 7) << r;
        }
    }
    EXPECT_EQ(Estimator.seeTable[23][31].meanSum, 4120);
}

} // namespace
