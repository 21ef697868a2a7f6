// A board's identity on a machine whose device list says nothing of subsystem IDs (as
// SetupAPI's does not): the recovery record, the backup sidecar and the report still name the
// IDs the controller's configuration space holds.
#include "RunHarness.h"
#include "app/BackupDirectory.h"
#include "app/ControlIds.h"
#include "app/Report.h"
#include "platform/RecoveryStore.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace nimbrel::test {
namespace {

// The bench's device list without subsystem IDs.
class ListWithoutSubsystems final : public DeviceEnumerator {
  public:
    // Keeps a reference, so the wrapped list must outlive this object.
    explicit ListWithoutSubsystems(DeviceEnumerator& list) : list_(list) {}
    // The one call passed on. The controllers are still found, while anything else asked of this
    // list gets the base class's answer and not the bench's.
    std::optional<InstanceIdList> PresentInstanceIds() override {
        return list_.PresentInstanceIds();
    }

  private:
    DeviceEnumerator& list_;
};

// Keeps every record written, also after it was removed.
class WrittenRecords final : public RecoveryStore {
  public:
    std::string Where() const override { return "/store"; }
    // A name that was not written, or was removed since, reads as Missing and leaves `bytes` as it
    // was.
    RecoveryRead Read(std::string_view name, std::string& bytes, std::string&) override {
        const auto it = now.find(std::string(name));
        if (it == now.end()) {
            return RecoveryRead::Missing;
        }
        bytes = it->second;
        return RecoveryRead::Read;
    }
    // Goes to both places: a second write under a name replaces the entry in `now` but adds
    // another to `written`.
    bool Write(std::string_view name, std::string_view bytes, std::string&) override {
        now[std::string(name)] = std::string(bytes);
        written.emplace_back(bytes);
        return true;
    }
    // Succeeds also for a name that is not there, and leaves `written` alone.
    bool Remove(std::string_view name, std::string&) override {
        now.erase(std::string(name));
        return true;
    }
    // Fails with a text, so a run that came to depend on renaming would not pass unnoticed.
    bool Rename(std::string_view, std::string_view, std::string& problem) override {
        problem = "not in this test";
        return false;
    }
    // The names come out sorted, because a std::map is walked in key order.
    std::vector<std::string> List() override {
        std::vector<std::string> names;
        for (const auto& [name, bytes] : now) {
            names.push_back(name);
        }
        return names;
    }

    // What the store holds at the moment, by name.
    std::map<std::string, std::string> now;
    // The bytes of each write in order, without their names.
    std::vector<std::string> written;
};

TEST(BoardIdentityRun, RecordSidecarAndReportTakeTheSubsystemIdsFromTheController) {
    DialogHarness h(
        BenchOf({ControllerJson("02:00.0", R"("subsystemVendorId":"0x1234","subsystemId":"0x5678")",
                                R"({"part":"MX25L1006E"})")}));
    // One controller, so slot 0 is the slot to look at in every result below.
    LoadFlash(*h.Bench(), 0, Image(3, 12));
    h.dir.Write("new.bin", AsText(Image(2, 13)));
    UpdateOptions options;
    options.updateFirmware = 1;
    options.keepCustomerConfig = 1;
    options.keepRecordTable = 1;
    options.firmwarePath = (h.dir / "new.bin").string();
    options.deviceSelected.fill(1);
    WriteSettings(h, options);
    // The backup directory has to exist before Start, since a slot whose copy cannot be written
    // fails.
    std::filesystem::create_directory(h.dir / "backups");

    ListWithoutSubsystems devices(h.Platform()->Devices());
    WrittenRecords store;
    BackupDirectory backups((h.dir / "backups").string(), [] { return std::time_t{1797271331}; });
    RunReport report((h.dir / "report.json").string(), "bench.json");
    // The harness's own context stays unchanged. The new one below takes over its parts except for
    // the device list, so the subsystem IDs can't come from there.
    const AppContext& bench = h.App();
    AppContext app{bench.io,       bench.clock,   bench.systemRestart,    devices,
                   bench.registry, bench.console, bench.currentDirectory, "",
                   h.out,          h.err};
    // Plain pointers to locals declared above the dialog, which therefore outlive it.
    app.recovery = &store;
    app.backups = &backups;
    app.report = &report;
    // A second dialog on the harness's surface and prompter; the harness's own dialog is not
    // initialised in this test.
    CNimbrelDlg dialog(app, h.surface, h.prompter);
    dialog.OnInitDialog();
    h.surface.Click(dialog, kIdStart);
    ASSERT_EQ(dialog.Session().slotStatus()[0], StatusCode::UpdatePass) << h.err.str();

    // Looks at `written` and not at `now`, so the record can be read even if the run removed it
    // when the update passed.
    ASSERT_EQ(store.written.size(), 1u);
    const auto record = nlohmann::json::parse(store.written[0]);
    EXPECT_EQ(record["subsystemVendorId"], "0x1234");
    EXPECT_EQ(record["subsystemId"], "0x5678");
    std::vector<std::filesystem::path> sidecars;
    // Each copy is a .bin with a .json beside it, so the extension picks out the sidecar.
    for (const auto& e : std::filesystem::directory_iterator(h.dir / "backups")) {
        if (e.path().extension() == ".json") {
            sidecars.push_back(e.path());
        }
    }
    ASSERT_EQ(sidecars.size(), 1u);
    const auto sidecar = nlohmann::json::parse(ReadText(sidecars[0]));
    EXPECT_EQ(sidecar["subsystemVendorId"], "0x1234");
    EXPECT_EQ(sidecar["subsystemId"], "0x5678");
    // Read from disk after the click, so the report has to be written by the end of the run and
    // not when `report` is destroyed.
    const auto written = nlohmann::json::parse(ReadText(h.dir / "report.json"));
    EXPECT_EQ(written["slots"][0]["subsystemVendorId"], "0x1234");
    EXPECT_EQ(written["slots"][0]["subsystemId"], "0x5678");
}

} // namespace
} // namespace nimbrel::test
