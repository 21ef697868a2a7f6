// The fields backup sidecars and recovery records share, in each file's spelling: what each
// accepts is what earlier versions accepted.
#include "flash/BoardJson.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimbrel {
namespace {

// In the cases below, digits is the exact count under AsWritten, where "0x1A5" with 4 is refused,
// and an upper limit under Loose, where the same text reads as 0x1A5. The value member of a
// refused row is not compared with anything.
struct NumberCase {
    const char* text;
    int digits;
    HexSpelling hex;
    bool read;
    std::uint32_t value;
};

class HexNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(HexNumberTest, ReadsOnlyItsFilesSpelling) {
    const NumberCase& tc = GetParam();
    // The starting value differs from the values the rows read, so a refused text that still wrote
    // something, even 0, shows up in the second check.
    std::uint32_t value = 0xDEADBEEF;
    EXPECT_EQ(ReadHexNumber(BoardJson(tc.text), tc.digits, tc.hex, value), tc.read) << tc.text;
    EXPECT_EQ(value, tc.read ? tc.value : 0xDEADBEEF) << tc.text;
}

constexpr auto kAsWritten = HexSpelling::AsWritten;
constexpr auto kLoose = HexSpelling::Loose;

INSTANTIATE_TEST_SUITE_P(Cases, HexNumberTest,
                         ::testing::Values(NumberCase{"0xE1A5", 4, kAsWritten, true, 0xE1A5},
                                           NumberCase{"0xe1a5", 4, kAsWritten, true, 0xE1A5},
                                           NumberCase{"0x1A5", 4, kAsWritten, false, 0},
                                           NumberCase{"0XE1A5", 4, kAsWritten, false, 0},
                                           NumberCase{"E1A5", 4, kAsWritten, false, 0},
                                           NumberCase{"0x0E1A5", 4, kAsWritten, false, 0},
                                           NumberCase{"0x1A5", 4, kLoose, true, 0x1A5},
                                           NumberCase{"0X1a5", 4, kLoose, true, 0x1A5},
                                           NumberCase{"0x", 4, kLoose, false, 0},
                                           NumberCase{"0x12345", 4, kLoose, false, 0},
                                           NumberCase{"0x-1", 4, kLoose, false, 0},
                                           NumberCase{"0xFFFFFFFF", 8, kLoose, true, 0xFFFFFFFF},
                                           NumberCase{"0x1G", 4, kLoose, false, 0}));

// The type of the JSON value decides here: 0xE1A5 would fit in four digits, but it arrives as a
// number and not as text, so even the Loose spelling refuses it.
TEST(HexNumber, ANumberThatIsNoTextIsRefused) {
    std::uint32_t value = 7;
    EXPECT_FALSE(ReadHexNumber(BoardJson(0xE1A5), 4, kLoose, value));
    EXPECT_EQ(value, 7u);
}

// Builds the expected object with fixed IDs; only the location and the JEDEC text vary between
// files. The IDs match those in the BoardFields the next test writes.
BoardJson Fields(const char* location, const char* jedec) {
    return BoardJson{{"location", location},    {"vendorId", "0xE1A5"},
                     {"deviceId", "0xC512"},    {"subsystemVendorId", "0xD3C0"},
                     {"subsystemId", "0xB7E4"}, {"jedecId", jedec}};
}

TEST(BoardFields, EachFileWritesItsJedecSpellingInTheSameOrder) {
    // The location {3, 0x1F, 2} is written as "03:1F.2", padded to two digits for bus and device.
    // The last 0 is the flash size, which has no key in the written object.
    const BoardFields f{{3, 0x1F, 2}, {0xE1A5, 0xC512, 0xD3C0, 0xB7E4, {0xEF, 0x30, 0x11}, 0}};
    BoardJson sidecar = BoardJson::object(), record = BoardJson::object();
    PutBoardFields(sidecar, f, JedecSpelling::Number);
    PutBoardFields(record, f, JedecSpelling::SpacedBytes);
    EXPECT_EQ(sidecar.dump(), Fields("03:1F.2", "0xEF3011").dump());
    EXPECT_EQ(record.dump(), Fields("03:1F.2", "EF 30 11").dump());
    for (const auto& [json, jedec] : {std::pair{sidecar, JedecSpelling::Number},
                                      std::pair{record, JedecSpelling::SpacedBytes}}) {
        BoardFields back;
        // 4096 is neither the size in f (0) nor a value found in the JSON, so it can only survive
        // if the read leaves the size alone.
        back.identity.flashSize = 4096;
        EXPECT_TRUE(ReadBoardFields(json, kAsWritten, jedec, back).empty());
        EXPECT_EQ(back.location, f.location);
        EXPECT_EQ(back.identity.vendorId, 0xE1A5);
        EXPECT_EQ(back.identity.subsystemId, 0xB7E4);
        EXPECT_EQ(back.identity.jedecId, f.identity.jedecId);
        EXPECT_EQ(back.identity.flashSize, 4096u) << "the size is the caller's";
    }
}

TEST(BoardFields, NamesEveryFaultyFieldAndChangesNothing) {
    BoardJson json = Fields("03:1f.2", "0xEF3011");
    json.erase("deviceId");
    // A number where text is expected stays faulty in both reads below, as does the erased
    // deviceId.
    json["subsystemId"] = 0xB7E4;
    BoardFields untouched;
    // Differs from the location in the JSON. The Loose read can parse that location, yet it must
    // not store it while other fields are faulty: the fields are taken together or not at all.
    untouched.location = {9, 9, 1};
    BoardFields f = untouched;
    // A record wants the location as written; a sidecar takes a hand's lower case.
    EXPECT_EQ(ReadBoardFields(json, kAsWritten, JedecSpelling::Number, f),
              (std::vector{BoardField::Location, BoardField::DeviceId, BoardField::SubsystemId}));
    // Loose accepts "03:1f.2", so Location leaves the list, while "0xEF3011" is not in the spaced
    // form "EF 30 11", so Jedec joins it.
    EXPECT_EQ(ReadBoardFields(json, kLoose, JedecSpelling::SpacedBytes, f),
              (std::vector{BoardField::DeviceId, BoardField::SubsystemId, BoardField::Jedec}));
    EXPECT_EQ(f.location, untouched.location);
    EXPECT_EQ(BoardFieldKey(BoardField::SubsystemVendorId), std::string("subsystemVendorId"));
}

TEST(PciLocationText, IsUpperCaseHexAndReadsBack) {
    // The last entry holds the largest PCI address: bus 0xFF, device 31 (0x1F) and function 7.
    for (const PciLocation at : {PciLocation{0, 0, 0}, PciLocation{3, 0x1F, 2},
                                 PciLocation{0xAB, 0x0C, 7}, PciLocation{0xFF, 31, 7}}) {
        const std::string text = at.ToString();
        EXPECT_EQ(ParseLocation(text), at) << text;
    }
    // The round trip alone would not pin the spelling, so one text is compared literally.
    EXPECT_EQ((PciLocation{0xAB, 0x0C, 7}).ToString(), "AB:0C.7");
}

TEST(HexBytes, RoundTripAndRefuseOddOrForeignText) {
    // The 0x00 byte checks that a zero still takes two digits.
    const std::vector<std::uint8_t> bytes{0xA5, 0x5A, 0x00, 0xFF};
    EXPECT_EQ(HexBytesText(bytes), "A55A00FF");
    std::vector<std::uint8_t> back;
    // Lower case is read although HexBytesText writes upper case.
    EXPECT_TRUE(ParseHexBytes("a55a00ff", back));
    EXPECT_EQ(back, bytes);
    // Three digits leave half a byte over.
    EXPECT_FALSE(ParseHexBytes("A55", back));
    EXPECT_FALSE(ParseHexBytes("A5G5", back));
}

} // namespace
} // namespace nimbrel
