#pragma once
// Benches, images and cell checks shared by the device list and Start run suites.

#include "app/DialogHarness.h"
#include "app/ResultColours.h"
#include "app/Settings.h"
#include "hw/BenchSetup.h"
#include "image/ImageBuilder.h"
#include "ui/CListCtrlEx.h"
#include "update/SlotRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::test {

inline constexpr int kStatus = 7;

// An Orvik controller with a 64 KB part; extra device fields are spliced in, and flash
// faults go inside the flash object.
inline std::string Controller(std::string_view location, std::string_view extra = {},
                              std::string_view flashFaults = {}) {
    std::string flash = R"({"part":"MX25L512E")";
    if (!flashFaults.empty()) {
        flash += R"(,"faults":)";
        flash += flashFaults;
    }
    return ControllerJson(location, extra, flash + "}");
}

inline std::string BenchOf(const std::vector<std::string>& devices) {
    std::string list;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        list += (i == 0 ? "" : ",") + devices[i];
    }
    return BenchJson(list);
}

// A valid image whose version ends in `last` ("123456_00_01_<last>").
inline std::vector<std::uint8_t> Image(std::uint8_t last, std::uint32_t seed,
                                       std::uint32_t size = 0x8000) {
    ImageRecipe recipe;
    recipe.size = size;
    recipe.version = {0x12, 0x34, 0x56, 0x00, 0x01, last};
    recipe.seed = seed;
    std::vector<std::uint8_t> image = BuildFirmwareImage(recipe);
    EXPECT_EQ(image.size(), size);
    return image;
}

inline std::string AsText(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Puts an image at the start of a device's flash, the rest erased.
inline void LoadFlash(sim::Bench& bench, std::size_t device,
                      const std::vector<std::uint8_t>& image) {
    std::vector<std::uint8_t>& flash = bench.FlashMemory(device);
    std::fill(flash.begin(), flash.end(), 0xFF);
    std::copy_n(image.begin(), std::min(image.size(), flash.size()), flash.begin());
}

// True when the flash starts with exactly these bytes.
inline bool FlashStartsWith(sim::Bench& bench, std::size_t device,
                            const std::vector<std::uint8_t>& bytes) {
    const std::vector<std::uint8_t>& flash = bench.FlashMemory(device);
    return flash.size() >= bytes.size() && std::equal(bytes.begin(), bytes.end(), flash.begin());
}

inline void WriteSettings(DialogHarness& h, const UpdateOptions& options) {
    ASSERT_TRUE(SaveSettings(SettingsPathFor(h.dir.Path().string()), options));
}

// The text and background of one cell; kColorNotSet when the cell has no record.
struct Cell {
    std::string text;
    ColorRef background = kColorNotSet;
    ColorRef textColor = kColorNotSet;
    bool operator==(const Cell&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Cell& c) {
    return os << '"' << c.text << "\" bg " << std::hex << c.background << " fg " << c.textColor
              << std::dec;
}

inline Cell CellAt(CListCtrlEx& list, int row, int column) {
    Cell c;
    c.text = list.GetItemText(row, column);
    if (const CellInfo* info = list.FindCellInfo(row, column)) {
        c.background = info->background;
        c.textColor = info->textColor;
    }
    return c;
}

inline Cell Neutral(std::string_view text) {
    return {std::string(text), kNeutralCellColour, kCellTextColour};
}
inline Cell Pass(std::string_view text) {
    return {std::string(text), kPassCellColour, kCellTextColour};
}
inline Cell Fail(std::string_view text) {
    return {std::string(text), kFailCellColour, kCellTextColour};
}

// The progress positions set, in order.
inline std::vector<int> ProgressPositions(const RecordingSurface& surface) {
    std::vector<int> positions;
    const std::string prefix = "progress pos ";
    for (const std::string& line : surface.log) {
        if (line.starts_with(prefix)) {
            positions.push_back(std::stoi(line.substr(prefix.size())));
        }
    }
    return positions;
}

inline std::vector<std::string> MessageTexts(const ScriptedPrompter& prompter) {
    std::vector<std::string> texts;
    for (const PromptRecord& m : prompter.messages) {
        texts.push_back(m.text);
    }
    return texts;
}

// A slot's result as a run hands it to the session, counted nowhere: the dialog shows it.
inline SlotResult UncountedResult(std::size_t slot, StatusCode code) {
    SlotResult result;
    result.slot = slot;
    result.code = code;
    result.counted = false;
    return result;
}

} // namespace nimbrel::test
