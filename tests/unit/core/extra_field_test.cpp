// The extra field's blocks: the extended timestamp found among other blocks, and fields whose
// blocks are cut short or lack the modification time, which must never be read past their end.
#include <gtest/gtest.h>

#include <vector>

#include "base/extra_field.h"

namespace {

struct TimeCase {
    const char *what;
    std::vector<uint8_t> extra;
    bool found;
    int32_t seconds;
};

// 2026-12-19 12:00:00 UTC is 1797681600 seconds = 0x6B2671C0.
const TimeCase TimeCases[] = {
    {"modification time alone, as in a central header",
     {0x55, 0x54, 5, 0, 1, 0xC0, 0x71, 0x26, 0x6B},
     true,
     1797681600},
    {"modification, access and creation times, as in a local header",
     {0x55, 0x54, 13, 0, 7, 0xC0, 0x71, 0x26, 0x6B, 1, 0, 0, 0, 2, 0, 0, 0},
     true,
     1797681600},
    {"after a Unicode Path block",
     {0x75, 0x70, 3, 0, 1, 2, 3, 0x55, 0x54, 5, 0, 1, 0xC0, 0x71, 0x26, 0x6B},
     true,
     1797681600},
    {"a time before 1970 is negative", {0x55, 0x54, 5, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF}, true, -1},
    {"only the access time follows", {0x55, 0x54, 5, 0, 2, 0xC0, 0x71, 0x26, 0x6B}, false, 0},
    {"flags without the time", {0x55, 0x54, 1, 0, 1}, false, 0},
    {"block size past the field's end", {0x55, 0x54, 9, 0, 1, 0xC0, 0x71, 0x26, 0x6B}, false, 0},
    {"an earlier block runs past the end",
     {0x75, 0x70, 40, 0, 1, 0x55, 0x54, 5, 0, 1, 0xC0, 0x71, 0x26, 0x6B},
     false,
     0},
    {"a block header cut short", {0x55, 0x54, 5}, false, 0},
    {"no timestamp block", {0x01, 0x00, 0, 0}, false, 0},
    {"empty field", {}, false, 0},
};

TEST(ExtendedModificationTime, FindsTheTimeOnlyWhereTheFieldHoldsIt) {
    for (const TimeCase &c : TimeCases) {
        // A copy of exactly the field's size, so that ASan sees any read past it.
        std::vector<uint8_t> extra(c.extra);
        int32_t seconds = 12345;
        bool found = ExtendedModificationTime(extra.data(), extra.size(), &seconds);
        EXPECT_EQ(found, c.found) << c.what;
        if (c.found) {
            EXPECT_EQ(seconds, c.seconds) << c.what;
        }
    }
}

} // namespace
