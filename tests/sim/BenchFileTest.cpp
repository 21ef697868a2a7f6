// Reading bench files: every field, number and byte-list forms, and errors that name the file
// and the field.

#include "SimTestSupport.h"

#include <gmock/gmock.h>

#include <cstdio>

namespace nimbrel::sim::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Loads one bench that sets fields at all levels, then checks a selection of them through the
// bench's accessors. Fields without a check of their own are still covered in one way: an unknown
// or malformed field makes FromJson return null, so the load itself proves that they are accepted.
TEST(BenchFile, EveryFieldIsRead) {
    TempDir dir;
    // The file has to exist before FromJson runs, because loading fails when a content file is
    // missing. Its second byte, 0x11, has bit 4 set so that the stuck bit configured below has
    // something to clear.
    WriteBytes(dir / "slot.bin", {0x00, 0x11});
    // Numbers appear both as plain JSON numbers and as "0x" strings, and byte lists in upper and
    // lower case, so that each form passes through the parser at least once.
    const std::string json = R"({
      "latency": { "configReadUs": 2, "configWriteUs": "0x3", "mmioReadUs": 0.25, "mmioWriteUs": 0 },
      "journal": "events.log",
      "deviceListFails": false, "consoleFails": true,
      "devices": [
        { "location": "03:00.0", "vendorId": "0xE1A5", "deviceId": "0xC512",
          "subsystemVendorId": "0xD3C0", "subsystemId": 47076, "revision": "0x01",
          "instanceId": "PCI\\X", "multiFunction": true, "bar0": "0xFE800000", "command": "0x07",
          "configVersion": "01 02 03 04 05 06 07 08", "powerState": "D2", "pmcsr": "0x0C",
          "pmCapability": "second", "grant": { "afterPolls": 1, "fromRequest": 1 },
          "transfer": { "idleAfterPolls": 0 },
          "registers": { "spiCfg": "0x0F", "ctrlSpare": "0x40", "grantSpare": "0x04" },
          "mapFails": false, "registryWriteFails": true,
          "flash": { "part": "W25X10CL", "sizeKB": 256, "pageSize": 128,
                     "content": { "file": "slot.bin", "persist": false },
                     "jedecAnswer": "ef 30 11", "signatureAnswer": "AB CD EF",
                     "protectedAtPowerUp": true,
                     "timing": { "pageProgramMs": 1, "byteProgramUs": 2, "sectorEraseMs": 3,
                                 "chipEraseMsPerKB": 4, "statusWriteMs": 5 },
                     "faults": { "noAnswer": false, "stuckBits": { "address": 1, "mask": "0x10" },
                                 "failFirstErases": 0, "failFirstPrograms": 0,
                                 "busyStuck": false, "latchNeverSets": false } } }
      ] })";
    std::string error;
    auto bench = Bench::FromJson(json, dir.Path(), error);
    // ASSERT rather than EXPECT: the lines below dereference bench, so the test has to stop here
    // when loading failed, with the parser's message as the reason.
    ASSERT_NE(bench, nullptr) << error;
    const auto& d = bench->Devices()[0];
    // Given as a decimal number in the JSON, where the neighbouring IDs are hex strings; 47076 is
    // 0xB7E4.
    EXPECT_EQ(d.subsystemId, 47076);
    // The raw string passes both backslashes on to the JSON parser, which turns the pair into one.
    // The ordinary literal here also stands for a single backslash.
    EXPECT_EQ(d.instanceId, "PCI\\X");
    EXPECT_TRUE(d.registryWriteFails);
    EXPECT_TRUE(bench->ConsoleFails());
    EXPECT_EQ(Bar0Of(*bench, 0), 0xFE800000u);
    EXPECT_EQ(bench->ConfigByte(0, 0x04), 0x07);
    // Offset 0x0E is the PCI header type, whose bit 7 marks a multi-function device.
    EXPECT_EQ(bench->ConfigByte(0, 0x0E), 0x80);
    // The last of the eight configVersion bytes, so a list cut short or shifted by one would show
    // here.
    EXPECT_EQ(bench->ConfigByte(0, 0xF7), 0x08);
    // Offset 0x34 is the pointer to the first PCI capability. With "second", it leads to another
    // capability at 0x50, and power management comes after that one in the list.
    EXPECT_EQ(bench->ConfigByte(0, 0x34), 0x50) << "power management second";
    // The low two bits of this register hold the power state and come from powerState, while pmcsr
    // supplies the others: 0x0C | 2 = 0x0E.
    EXPECT_EQ(bench->ConfigByte(0, 0x44), 0x0E) << "pmcsr 0x0C in D2";
    // sizeKB wins over the size that belongs to the part, which is 128 KB for the W25X10CL.
    EXPECT_EQ(bench->FlashMemory(0).size(), 256u * 1024);
    EXPECT_EQ(bench->FlashMemory(0)[0], 0x00);
    // Stuck bits apply to content loaded from a file too: 0x11 with mask 0x10 removed leaves 0x01.
    EXPECT_EQ(bench->FlashMemory(0)[1], 0x01) << "stuck bit 4 cleared";
    // The file holds two bytes, and the flash beyond its end reads as erased.
    EXPECT_EQ(bench->FlashMemory(0)[2], 0xFF);
    // protectedAtPowerUp shows as the three block-protect bits of the status register, bits 2 to
    // 4: 0x04 + 0x08 + 0x10 = 0x1C.
    EXPECT_EQ(bench->FlashStatus(0), 0x1C);
    // Has to come before the config accesses below, so that it speaks of loading alone.
    EXPECT_FALSE(std::filesystem::exists(dir / "events.log")) << "loading writes nothing";

    // No device sits at 00:00.0, yet both accesses still cost time: 2 us for the read and 3 us for
    // the write. The exact total of 5 also shows that loading and the checks above left the
    // simulated clock at zero.
    bench->PCI_Read_BYTE(0, 0, 0, 0);
    bench->PCI_Write_Byte(0, 0, 0, 0, 0);
    EXPECT_EQ(bench->NowUs(), 5u);
}

// devices is the one field a bench file must have, and its list may be empty. Reading config space
// where there is no device gives 0xFF, and the default cost of such a read is 1 us.
TEST(BenchFile, MinimalFileTakesTheDefaults) {
    auto bench = MakeBench(R"({"devices": []})");
    EXPECT_TRUE(bench->Devices().empty());
    EXPECT_EQ(bench->PCI_Read_BYTE(0, 0, 0, 0), 0xFF);
    EXPECT_EQ(bench->NowUs(), 1u);
}

TEST(BenchFile, FromFileNamesTheFileAndResolvesAgainstItsFolder) {
    TempDir dir;
    std::filesystem::create_directories(dir / "sub");
    // fw.bin exists only in the subfolder, so the load succeeds only if the name is resolved
    // against the folder of the bench file, not the working directory or the parent.
    WriteBytes(dir / "sub" / "fw.bin", {0x42});
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before FromFile opens it.
    std::ofstream(dir / "sub" / "demo.json")
        << WithFlash(R"({"part": "W25X10CL", "content": {"file": "fw.bin"}})");
    std::string error;
    auto bench = Bench::FromFile(dir / "sub" / "demo.json", error);
    ASSERT_NE(bench, nullptr) << error;
    EXPECT_EQ(bench->FlashMemory(0)[0], 0x42);

    std::ofstream(dir / "bad.json") << WithFlash(R"({"part": "W25X99"})");
    EXPECT_EQ(Bench::FromFile(dir / "bad.json", error), nullptr);
    // Compares the whole message to fix its layout: the path as given, the field with its list
    // index, then the reason. The same error string serves all calls here, so each failure has to
    // replace the text of the one before.
    EXPECT_EQ(error,
              (dir / "bad.json").string() + ": devices[0].flash.part: unknown part \"W25X99\"");

    EXPECT_EQ(Bench::FromFile(dir / "missing.json", error), nullptr);
    EXPECT_THAT(error, StartsWith((dir / "missing.json").string() + ": "));
    // A folder can be named but not read as a bench, and it needs an error of its own.
    EXPECT_EQ(Bench::FromFile(dir.Path(), error), nullptr);
    EXPECT_THAT(error, HasSubstr("not a regular file"));
}

struct ErrorCase {
    const char* name;
    // An owning string, because many cases are built by the helpers below from temporaries that
    // are gone by the time the test runs.
    std::string json;
    const char* field;   // the field the message must name
    const char* message; // and a word of what is wrong
};

class BenchFileErrors : public ::testing::TestWithParam<ErrorCase> {};

// The field is matched as a prefix, so a message about a deeper field would pass as well; the
// second check, on the wording, tells such cases apart. NotJson has an empty field, as broken JSON
// has no field to name, and checks only the source name in front.
TEST_P(BenchFileErrors, NameTheField) {
    const auto& c = GetParam();
    TempDir dir;
    // One byte more than 64 KB, the size of the flash that Flash() configures, for the
    // FileLargerThanFlash case. The file is written for every case, which is harmless to the
    // others.
    WriteBytes(dir / "big.bin", std::vector<std::uint8_t>(65537, 0));
    std::string error;
    auto bench = Bench::FromJson(c.json, dir.Path(), error, "demo.json");
    EXPECT_EQ(bench, nullptr);
    EXPECT_THAT(error, StartsWith(std::string("demo.json: ") + c.field));
    EXPECT_THAT(error, HasSubstr(c.message));
}

// Builds a bench with one valid controller and adds fields to it. The text has to start with a
// comma, since it follows deviceId directly, or be empty. Because the rest is valid, the error can
// only come from what the case adds. Some cases instead replace a value in the result of
// Device(""), with a length that must match the text taken out: 7 for the location, 8 for the
// vendor ID with its quotes.
std::string Device(const std::string& fields) {
    return R"({"devices": [{"location": "03:00.0", "vendorId": "0xE1A5", "deviceId": "0xC512")" +
           fields + "}]}";
}

// Seventeen controllers with the largest flash: more than a bench may hold.
std::string SeventeenLargeFlashes() {
    // Each flash is 16384 KB, or 16 MB, so sixteen of them reach exactly 256 MB and are accepted.
    // The seventeenth goes over, which is why the case expects the error at devices[16].
    std::string json = R"({"devices": [)";
    for (int i = 0; i < 17; ++i) {
        char location[16];
        // Counting from bus 01 in hex gives each controller a location of its own, up to 11:00.0;
        // a repeated one would be reported as a duplicate instead. The text takes 7 characters and
        // the terminator, well within the buffer.
        std::snprintf(location, sizeof location, "%02x:00.0", i + 1);
        // Appended: GCC 12 at -O3 warns of a false overlap in "literal" + string.
        json += i ? "," : "";
        json.append(R"({"location": ")")
            .append(location)
            .append(
                R"(", "vendorId": "0xE1A5", "deviceId": "0xC512",
                   "flash": {"id": "01 02 03", "sizeKB": 16384}})");
    }
    return json + "]}";
}

// The same idea one level down: fields go after the part name inside the flash object and need the
// leading comma too. The part is a 64 KB chip, so address 0x10000 in StuckBitsOutside is the first
// one past its end.
std::string Flash(const std::string& fields) {
    return Device(R"(, "flash": {"part": "W25X05CL")" + fields + "}");
}

// An unknown field is reported at the object that holds it, with the name quoted in the message,
// while a bad or missing value is reported at the field itself. Many values sit just past a limit:
// 65536 for a 16-bit ID, 16385 for sizeKB, 1025 for the page of a 1 KB flash. PmcsrStateBits uses
// 0x0B because its low two bits belong to powerState, and the 0xFC mask excludes them. In
// ControlCharactersEscaped the JSON parser yields a real control character, which the message must
// print as \x01.
INSTANTIATE_TEST_SUITE_P(
    Cases, BenchFileErrors,
    ::testing::Values(
        ErrorCase{"NotJson", "{\"devices\": [", "", "not valid JSON"},
        ErrorCase{"NotAnObject", "[]", "top level", "expected an object"},
        ErrorCase{"UnknownTopField", R"({"devices": [], "devics": []})", "top level",
                  "unknown field \"devics\""},
        ErrorCase{"NoDevices", R"({"journal": "x.log"})", "devices", "missing"},
        ErrorCase{"DevicesNotAList", R"({"devices": {}})", "devices", "list"},
        ErrorCase{"LatencyNegative", R"({"latency": {"mmioReadUs": -1}, "devices": []})",
                  "latency.mmioReadUs", "0 to"},
        ErrorCase{"LatencyUnknown", R"({"latency": {"mmioReadNs": 1}, "devices": []})", "latency",
                  "unknown field \"mmioReadNs\""},
        ErrorCase{"JournalEmpty", R"({"journal": "", "devices": []})", "journal", "empty"},
        ErrorCase{"ExitWaitsForAPathElsewhere", R"({"exitWaitsForFile": "../go", "devices": []})",
                  "exitWaitsForFile", "plain file name"},
        ErrorCase{"ExitWaitsForNoName", R"({"exitWaitsForFile": "", "devices": []})",
                  "exitWaitsForFile", "plain file name"},
        ErrorCase{"FlagNotBool", R"({"consoleFails": 1, "devices": []})", "consoleFails",
                  "true or false"},
        ErrorCase{"DeviceNotObject", R"({"devices": [3]})", "devices[0]", "expected an object"},
        ErrorCase{"UnknownDeviceField", Device(R"(, "vendorID": 1)"), "devices[0]",
                  "unknown field \"vendorID\""},
        ErrorCase{"MissingLocation", R"({"devices": [{"vendorId": 1, "deviceId": 2}]})",
                  "devices[0].location", "missing"},
        ErrorCase{"MissingDeviceId", R"({"devices": [{"location": "00:00.0", "vendorId": 1}]})",
                  "devices[0].deviceId", "missing"},
        ErrorCase{"BadLocation", Device("").replace(Device("").find("03:00.0"), 7, "3:00.0"),
                  "devices[0].location", "BB:DD.F"},
        ErrorCase{"DeviceOutOfRange", Device("").replace(Device("").find("03:00.0"), 7, "03:20.0"),
                  "devices[0].location", "BB:DD.F"},
        ErrorCase{"FunctionOutOfRange",
                  Device("").replace(Device("").find("03:00.0"), 7, "03:00.8"),
                  "devices[0].location", "BB:DD.F"},
        ErrorCase{"DuplicateLocation",
                  R"({"devices": [{"location": "03:00.0", "vendorId": 1, "deviceId": 2},
                                  {"location": "03:00.0", "vendorId": 1, "deviceId": 3}]})",
                  "devices[1].location", "already used by devices[0]"},
        ErrorCase{"VendorTooBig", Device("").replace(Device("").find("\"0xE1A5\""), 8, "65536"),
                  "devices[0].vendorId", "out of range"},
        ErrorCase{"BadHex", Device(R"(, "revision": "0x1G")"), "devices[0].revision", "hex"},
        ErrorCase{"DecimalString", Device(R"(, "revision": "12")"), "devices[0].revision", "hex"},
        ErrorCase{"Fraction", Device(R"(, "revision": 1.5)"), "devices[0].revision",
                  "whole number"},
        ErrorCase{"NegativeNumber", Device(R"(, "command": -1)"), "devices[0].command", "negative"},
        ErrorCase{"ShortVersion", Device(R"(, "configVersion": "01 02 03")"),
                  "devices[0].configVersion", "8 hex byte pairs"},
        ErrorCase{"GluedBytes", Device(R"(, "configVersion": "0102 03 04 05 06 07 08 09")"),
                  "devices[0].configVersion", "8 hex byte pairs"},
        ErrorCase{"BadPowerState", Device(R"(, "powerState": "D3cold")"), "devices[0].powerState",
                  "D3hot"},
        ErrorCase{"PowerStateWithoutPm",
                  Device(R"(, "pmCapability": "none", "powerState": "D3hot")"),
                  "devices[0].powerState", "power-management capability"},
        ErrorCase{"PmcsrStateBits", Device(R"(, "pmcsr": "0x0B")"), "devices[0].pmcsr", "0xFC"},
        ErrorCase{"BadPmCapability", Device(R"(, "pmCapability": "third")"),
                  "devices[0].pmCapability", "noList"},
        ErrorCase{"BadGrant", Device(R"(, "grant": "sometimes")"), "devices[0].grant", "never"},
        ErrorCase{"GrantFromZero", Device(R"(, "grant": {"fromRequest": 0})"),
                  "devices[0].grant.fromRequest", "from 1"},
        ErrorCase{"GrantWaitsForAPathElsewhere", Device(R"(, "grant": {"waitForFile": "../go"})"),
                  "devices[0].grant.waitForFile", "plain file name"},
        ErrorCase{"GrantWaitsFromRequestZero",
                  Device(R"(, "grant": {"waitForFile": "go", "waitFromRequest": 0})"),
                  "devices[0].grant.waitFromRequest", "from 1"},
        ErrorCase{"GrantUnknown", Device(R"(, "grant": {"afterPoll": 1})"), "devices[0].grant",
                  "unknown field \"afterPoll\""},
        ErrorCase{"BadTransfer", Device(R"(, "transfer": "slow")"), "devices[0].transfer", "stuck"},
        ErrorCase{"PowerCutNotAnObject", R"({"powerCut": 5, "devices": []})", "powerCut",
                  "expected an object"},
        ErrorCase{"PowerCutUnknown", R"({"powerCut": {"after": 5}, "devices": []})", "powerCut",
                  "unknown field \"after\""},
        ErrorCase{"PowerCutMissing", R"({"powerCut": {}, "devices": []})",
                  "powerCut.afterTransfers", "missing"},
        ErrorCase{"PowerCutZero", R"({"powerCut": {"afterTransfers": 0}, "devices": []})",
                  "powerCut.afterTransfers", "1 or more"},
        ErrorCase{"TransferStopNegative", Device(R"(, "transfer": {"stopAfterTransfers": -1})"),
                  "devices[0].transfer.stopAfterTransfers", "negative"},
        ErrorCase{"CtrlSpareLowBits", Device(R"(, "registers": {"ctrlSpare": 1})"),
                  "devices[0].registers.ctrlSpare", "0xC0"},
        ErrorCase{"GrantSpareLowBits", Device(R"(, "registers": {"grantSpare": 2})"),
                  "devices[0].registers.grantSpare", "0xFC"},
        ErrorCase{"EmptyInstanceId", Device(R"(, "instanceId": "")"), "devices[0].instanceId",
                  "empty"},
        ErrorCase{"OverlappingWindows",
                  R"({"devices": [
                      {"location": "03:00.0", "vendorId": "0xE1A5", "deviceId": "0xC512", "bar0": "0xFE000000"},
                      {"location": "04:00.0", "vendorId": "0xE1A5", "deviceId": "0xC512", "bar0": "0xFE000800"}]})",
                  "devices[1].bar0", "overlaps that of devices[0]"},
        ErrorCase{
            "FlashOnOtherDevice",
            R"({"devices": [{"location": "00:1f.2", "vendorId": "0x8086", "deviceId": "0xA102",
                                   "flash": {"part": "W25X10CL"}}]})",
            "devices[0].flash", "register window"},
        ErrorCase{"UnknownPart", Device(R"(, "flash": {"part": "W25X99"})"),
                  "devices[0].flash.part", "unknown part \"W25X99\""},
        ErrorCase{"PartAndId", Flash(R"(, "id": "01 02 03")"), "devices[0].flash", "not both"},
        ErrorCase{"NoPart", Device(R"(, "flash": {"sizeKB": 64})"), "devices[0].flash.part",
                  "missing"},
        ErrorCase{"ShortId", Device(R"(, "flash": {"id": "01 02"})"), "devices[0].flash.id",
                  "3 hex byte pairs"},
        ErrorCase{"UnknownFlashField", Flash(R"(, "sizeKb": 64)"), "devices[0].flash",
                  "unknown field \"sizeKb\""},
        ErrorCase{"SizeZero", Flash(R"(, "sizeKB": 0)"), "devices[0].flash.sizeKB", "1 to 16384"},
        ErrorCase{"SizeTooBig", Flash(R"(, "sizeKB": 16385)"), "devices[0].flash.sizeKB",
                  "out of range"},
        ErrorCase{"TooMuchFlash", SeventeenLargeFlashes(), "devices[16].flash.sizeKB", "256 MB"},
        ErrorCase{"PageZero", Flash(R"(, "pageSize": 0)"), "devices[0].flash.pageSize",
                  "at least 1"},
        ErrorCase{"PageLargerThanFlash", Flash(R"(, "sizeKB": 1, "pageSize": 1025)"),
                  "devices[0].flash.pageSize", "out of range"},
        ErrorCase{"BadAnswer", Flash(R"(, "jedecAnswer": "EF 30")"), "devices[0].flash.jedecAnswer",
                  "3 hex byte pairs"},
        ErrorCase{"BadContent", Flash(R"(, "content": "blank")"), "devices[0].flash.content",
                  "erased"},
        ErrorCase{"FillAndFile", Flash(R"(, "content": {"fill": 0, "file": "x.bin"})"),
                  "devices[0].flash.content", "either"},
        ErrorCase{"PersistWithFill", Flash(R"(, "content": {"fill": 0, "persist": true})"),
                  "devices[0].flash.content.persist", "file"},
        ErrorCase{"FillTooBig", Flash(R"(, "content": {"fill": 256})"),
                  "devices[0].flash.content.fill", "out of range"},
        ErrorCase{"MissingFile", Flash(R"(, "content": {"file": "nothing.bin"})"),
                  "devices[0].flash.content.file", "not found"},
        ErrorCase{"FileLargerThanFlash", Flash(R"(, "content": {"file": "big.bin"})"),
                  "devices[0].flash.content.file", "larger than the flash"},
        ErrorCase{"FileIsFolder", Flash(R"(, "content": {"file": "."})"),
                  "devices[0].flash.content.file", "not a regular file"},
        ErrorCase{"UnknownTiming", Flash(R"(, "timing": {"pageProgramUs": 1})"),
                  "devices[0].flash.timing", "unknown field \"pageProgramUs\""},
        ErrorCase{"NegativeTiming", Flash(R"(, "timing": {"sectorEraseMs": -45})"),
                  "devices[0].flash.timing.sectorEraseMs", "0 to"},
        ErrorCase{"UnknownFault", Flash(R"(, "faults": {"stuck": true})"),
                  "devices[0].flash.faults", "unknown field \"stuck\""},
        ErrorCase{"StuckBitsOutside",
                  Flash(R"(, "faults": {"stuckBits": [{"address": "0x10000", "mask": 1}]})"),
                  "devices[0].flash.faults.stuckBits[0].address", "outside the flash"},
        ErrorCase{"StuckBitsNoMask", Flash(R"(, "faults": {"stuckBits": {"address": 1}})"),
                  "devices[0].flash.faults.stuckBits.mask", "missing"},
        ErrorCase{"FailCountNotNumber", Flash(R"(, "faults": {"failFirstErases": true})"),
                  "devices[0].flash.faults.failFirstErases", "number"},
        ErrorCase{"ControlCharactersEscaped", R"({"devices": [], "a\u0001b": 1})", "top level",
                  "unknown field \"a\\x01b\""}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a source name the message starts with "bench". An empty object is valid JSON, so the
// first complaint is the missing devices list.
TEST(BenchFile, DefaultFromJsonSourceName) {
    std::string error;
    EXPECT_EQ(Bench::FromJson("{}", ".", error), nullptr);
    EXPECT_EQ(error, "bench: devices: missing");
}

} // namespace
} // namespace nimbrel::sim::test
