// Whether an image fits a detected flash: the rule the dry run and the update share.
#include "flash/FlashPart.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace nimbrel {
namespace {

TEST(DetectedFlash, HoldsAnImageUpToTheListedSizeAndAnyOnAnUnlistedPart) {
    FlashPart part{};
    part.sizeKB = 64;
    const struct {
        bool known;
        std::uint32_t imageBytes;
        bool holds;
    } cases[] = {
        {true, 0, true},
        {true, 64 * 1024 - 1, true},
        {true, 64 * 1024, true},
        {true, 64 * 1024 + 1, false},
        {true, 0xFFFFFFFFu, false},
        {false, 64 * 1024 + 1, true},
        {false, 0xFFFFFFFFu, true},
    };
    for (const auto& c : cases) {
        const DetectedFlash flash{.part = part, .known = c.known};
        EXPECT_EQ(flash.Holds(c.imageBytes), c.holds)
            << "known " << c.known << ", " << c.imageBytes << " bytes";
    }
}

} // namespace
} // namespace nimbrel
