#include "app/DeviceTable.h"

#include <gtest/gtest.h>

#include <string>

namespace nimbrel::test {
namespace {

std::vector<std::string> Texts(const DeviceRow& row) {
    std::vector<std::string> texts;
    for (const DeviceCell& cell : row) {
        texts.push_back(cell.text);
    }
    return texts;
}

TEST(DeviceTable, WithoutControllersOneRowOfNaAndNone) {
    const DeviceTable table = DeviceTableOf(ControllerTable{});
    EXPECT_EQ(table.titles[0], "H#");
    EXPECT_EQ(table.titles[kStatusColumn], "Status");
    ASSERT_EQ(table.rows.size(), 1u);
    EXPECT_EQ(Texts(table.rows[0]),
              (std::vector<std::string>{"0", "na", "na", "na", "None", "None", "None", "None"}));
}

TEST(DeviceTable, OneRowPerFoundControllerWithAnEmptyStatus) {
    ControllerTable found;
    found.count = 2;
    found.slots[0].bus = 3;
    found.slots[0].device = 0;
    found.slots[0].function = 1;
    found.slots[0].configVersion = {0x12, 0x34, 0x56, 0x0A, 0x0B, 0xC0, 0xFF, 0xFF};
    found.slots[0].spiNameText = "None";
    found.slots[0].capacityText = "None";
    found.slots[1].bus = 12;
    found.slots[1].spiNameText = std::string(200, 'x'); // cut like any cell
    found.slots[1].capacityText = "1MB";
    const DeviceTable table = DeviceTableOf(found);
    ASSERT_EQ(table.rows.size(), 2u);
    EXPECT_EQ(
        Texts(table.rows[0]),
        (std::vector<std::string>{"0", "03", "00", "01", "123456-0A0B-C0", "None", "None", ""}));
    EXPECT_EQ(table.rows[1][0].text, "1");
    EXPECT_EQ(table.rows[1][1].text, "12");
    EXPECT_EQ(table.rows[1][5].text, std::string(kCellTextLimit, 'x'));
    for (const DeviceRow& row : table.rows) {
        for (const DeviceCell& cell : row) {
            EXPECT_EQ(cell.shade, ResultClass::Neutral);
        }
    }
}

TEST(DeviceTable, StatusCellsCarryTheCodesTextAndShade) {
    const struct {
        StatusCode code;
        const char* text;
        ResultClass shade;
    } cases[] = {{StatusCode::UpdatePass, "Update SPI flash ROM pass.", ResultClass::Pass},
                 {StatusCode::NoOperation, "No operations.", ResultClass::Neutral},
                 {StatusCode::SpiInitFail, nullptr, ResultClass::Fail}};
    for (const auto& c : cases) {
        const DeviceCell cell = StatusCell(c.code);
        EXPECT_EQ(cell.text,
                  c.text != nullptr ? std::string(c.text) : std::string(StatusText(c.code)));
        EXPECT_EQ(cell.shade, c.shade);
    }
}

} // namespace
} // namespace nimbrel::test
