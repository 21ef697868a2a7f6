/*
 * Checks which outcome LoadFirmwareImage reports and what it leaves in an image that still holds
 * an earlier file. Cases() pairs file content and options with the expected outcome; one
 * parameterised test writes the content to a temporary directory, loads it and compares. An empty
 * path has its own test, since it involves no file.
 */
#include "image/FirmwareImage.h"
#include "image/ImageBuilder.h"
#include "platform/Utf8Path.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace nimbrel {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ValidImage() {
    ImageRecipe recipe;
    recipe.size = 0x4000;
    return BuildFirmwareImage(recipe);
}

struct LoadCase {
    const char* name;
    std::optional<Bytes> content; // none: no file at the path
    FileCheckOptions options;
    ImageLoad result;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the object's
// raw bytes.
void PrintTo(const LoadCase& c, std::ostream* out) {
    *out << c.name;
}

// The size limit is probed one byte past its edge: 200 bytes against a limit of 199.
std::vector<LoadCase> Cases() {
    return {
        {"ValidImageForUpdate", ValidImage(), {.updateFirmware = true}, ImageLoad::Loaded},
        {"AnyBytesWithoutValidation", Bytes(10, 0x5A), {}, ImageLoad::Loaded},
        {"InvalidImageForUpdate", Bytes(10, 0x5A), {.updateFirmware = true}, ImageLoad::Refused},
        {"ShortRegisterTable", Bytes(255, 1), {.registerTableOnly = true}, ImageLoad::Refused},
        {"NoFile", std::nullopt, {}, ImageLoad::NotReadable},
        {"OverTheLimit", Bytes(200, 0), {.allocationLimit = 199}, ImageLoad::TooLarge},
    };
}

class LoadFirmwareImageTest : public ::testing::TestWithParam<LoadCase> {};

// The image layer's own outcome, before anything turns it into a slot status or a text.
TEST_P(LoadFirmwareImageTest, GivesTypedOutcomeAndKeepsOnlyWhatLoaded) {
    const LoadCase& tc = GetParam();
    test::TempDir dir;
    // Without content nothing is written, so this names a missing file in an existing directory.
    std::string path = Utf8FromPath(dir.Path() / "fw.bin");
    if (tc.content) {
        path = Utf8FromPath(dir.Write("fw.bin", *tc.content));
    }
    // Starts with 64 bytes of 0xEE under another name, so leftovers of an earlier load would show
    // below.
    FirmwareImage image{"old.bin", Bytes(64, 0xEE), 64};

    EXPECT_EQ(LoadFirmwareImage(path, tc.options, image), tc.result);
    // The path is replaced even when loading fails, while data and size are cleared.
    EXPECT_EQ(image.path, path);
    if (tc.result == ImageLoad::Loaded) {
        EXPECT_EQ(image.data, *tc.content);
        EXPECT_EQ(image.size, tc.content->size());
    } else {
        EXPECT_TRUE(image.data.empty());
        EXPECT_EQ(image.size, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, LoadFirmwareImageTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LoadFirmwareImageNoPathTest, NamesNoFile) {
    FirmwareImage image{"old.bin", Bytes(4, 1), 4};
    EXPECT_EQ(LoadFirmwareImage("", {.updateFirmware = true}, image), ImageLoad::NoPath);
    EXPECT_TRUE(image.path.empty());
    EXPECT_TRUE(image.data.empty());
}

} // namespace
} // namespace nimbrel
