/*
 * Runs the device console against a fake sysfs tree and reads the bind, unbind and rescan files
 * afterwards to see what it did. The fixture sets up two controllers on one driver, with mount and
 * swap tables that leave both free to restart. Tests change those tables first, then create the
 * console and launch a command, and compare the files and the messages. Further tests cover
 * pattern matching by itself, the whole restart sequence with a recording clock, and the current
 * directory.
 */
#include "FakeSysfs.h"

#include "platform/MillisecondClock.h"
#include "platform/linux/CurrentDirectory.h"
#include "platform/linux/LinuxDeviceConsole.h"
#include "power/RestartControllers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace nimbrel::test {
namespace {

using namespace linux_platform;
namespace fs = std::filesystem;

TEST(HardwareIdPattern, MatchesAsADeviceConsoleDoes) {
    struct Case {
        const char* pattern;
        const char* id;
        bool match;
    };
    // The star is the only wildcard, letter case is ignored and the pattern must cover the whole
    // ID, so without a trailing star a longer ID fails. An empty pattern matches only an empty ID.
    const Case cases[] = {
        {"PCI\\VEN_E1A5&DEV_C520*", "PCI\\VEN_E1A5&DEV_C520&SUBSYS_B7E4D3C0&REV_01", true},
        {"pci\\ven_e1a5&dev_c520*", "PCI\\VEN_E1A5&DEV_C520", true},
        {"PCI\\VEN_E1A5&DEV_C520", "PCI\\VEN_E1A5&DEV_C520", true},
        {"PCI\\VEN_E1A5&DEV_C520", "PCI\\VEN_E1A5&DEV_C520&REV_01", false},
        {"*DEV_C520*", "PCI\\VEN_E1A5&DEV_C520&REV_01", true},
        {"*&REV_01", "PCI\\VEN_E1A5&DEV_C520&REV_01", true},
        {"PCI\\*&DEV_C5*&REV_0?", "PCI\\VEN_E1A5&DEV_C520&REV_01", false}, // "?" is literal
        {"*", "anything", true},
        {"**C520**", "PCI\\VEN_E1A5&DEV_C520", true},
        // The patterns the power-management command passes carry no "DEV_".
        {"PCI\\VEN_E1A5&C520*", "PCI\\VEN_E1A5&DEV_C520&SUBSYS_B7E4D3C0&REV_01", false},
        {"PCI\\VEN_E1A5&C512*", "PCI\\VEN_E1A5&DEV_C512", false},
        {"", "PCI", false},
        {"", "", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MatchesHardwareIdPattern(c.pattern, c.id), c.match)
            << c.pattern << " vs " << c.id;
    }
}

// The values give the ID used in the pattern cases: subsystem ID 0xB7E4 comes before subsystem
// vendor 0xD3C0 in SUBSYS_B7E4D3C0, and revision 1 becomes REV_01.
FakePciFunction Controller(std::string name, std::uint16_t device) {
    FakePciFunction f;
    f.name = std::move(name);
    f.vendorId = 0xE1A5;
    f.deviceId = device;
    f.subsystemVendorId = 0xD3C0;
    f.subsystemId = 0xB7E4;
    f.revision = 1;
    return f;
}

class LinuxDeviceConsoleTest : public ::testing::Test {
  protected:
    LinuxDeviceConsoleTest() {
        sys_.AddFunction(Controller("0000:03:00.0", 0xC520));
        // Both controllers are bound to "ahci" and share this directory, so an empty unbind file
        // means that neither was touched.
        driver_ = sys_.BindDriver("0000:03:00.0", "ahci");
        sys_.AddFunction(Controller("0000:04:00.0", 0xC512));
        sys_.BindDriver("0000:04:00.0", "ahci");
        // The root file system is on 259:2, a disk behind neither controller, so this table blocks
        // no restart.
        mountInfo_ = sys_.WriteFile("mountinfo",
                                    "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
                                    "23 22 0:21 / /proc rw - proc proc rw\n");
        // Only the heading is present: the table is readable and lists no swap area.
        swaps_ = sys_.WriteFile("swaps", "Filename\tType\tSize\tUsed\tPriority\n");
    }
    // The tables are passed by path, and tests that alter or remove them do so before calling
    // this.
    LinuxDeviceConsole Console() {
        return LinuxDeviceConsole({sys_.Root(), {mountInfo_, swaps_}}, err_);
    }
    std::string Bound() const { return ReadText(driver_ / "bind"); }
    std::string Unbound() const { return ReadText(driver_ / "unbind"); }
    std::string Rescan() const { return ReadText(sys_.Root() / "bus" / "pci" / "rescan"); }

    FakeSysfs sys_;
    fs::path driver_;
    fs::path mountInfo_;
    fs::path swaps_;
    std::ostringstream err_;
};

TEST_F(LinuxDeviceConsoleTest, APatternThatMatchesUnbindsThenBindsTheDriver) {
    LinuxDeviceConsole console = Console();
    // The path mixes both kinds of separator and the arguments carry outer blanks, and the command
    // must still be recognised. The pattern fits the C520 controller but not the C512 one.
    EXPECT_NE(console.Launch("/opt/t.\\devconAMD64.exe", " Restart PCI\\VEN_E1A5&DEV_C520* "), 0U);
    EXPECT_EQ(Unbound(), "0000:03:00.0");
    EXPECT_EQ(Bound(), "0000:03:00.0");
    // The two files cannot show which was written first; the order of the messages does.
    EXPECT_EQ(err_.str(), "nimbrelwin: 0000:03:00.0: unbound from ahci\n"
                          "nimbrelwin: 0000:03:00.0: bound to ahci\n");
    EXPECT_EQ(Rescan(), "");
}

TEST_F(LinuxDeviceConsoleTest, TheCommandsPatternsMatchNoHardwareId) {
    LinuxDeviceConsole console = Console();
    // The result is non-zero although nothing matched, so it tells that the command was accepted
    // and not that a device was restarted.
    EXPECT_NE(console.Launch("/opt/t.\\devconAMD64.exe", " Restart PCI\\VEN_E1A5&C520* "), 0U);
    EXPECT_EQ(Unbound(), "");
    EXPECT_EQ(Bound(), "");
    EXPECT_EQ(err_.str(), "nimbrelwin: Restart PCI\\VEN_E1A5&C520*: no matching device\n");
}

TEST_F(LinuxDeviceConsoleTest, ADeviceHoldingAMountedFileSystemIsNeverRestarted) {
    struct Case {
        const char* what;
        const char* mountLine;
        bool stacked; // the mounted device sits on the disk through device mapper
    };
    // The chain is controller, disk sdx (8:32), partition sdx1 (8:33) and, when stacked, dm-0
    // (253:0) named vg-srv. The btrfs lines carry numbers that belong to none of these, so only
    // the source name can link them to the disk.
    const Case cases[] = {
        {"by device number", "30 22 8:33 / /data rw - xfs /dev/whatever rw\n", false},
        {"by source name", "30 22 0:44 / /data rw - btrfs /dev/sdx1 rw\n", false},
        {"through a holder", "30 22 253:0 / /srv rw - ext4 /dev/mapper/vg-srv rw\n", true},
        {"through a holder's name", "30 22 0:45 / /srv rw - btrfs /dev/mapper/vg-srv rw\n", true},
    };
    const fs::path disk = sys_.AddBlockDevice("0000:03:00.0", "sdx", "8:32");
    fs::create_directories(disk / "sdx1");
    std::ofstream(disk / "sdx1" / "dev") << "8:33\n";
    // dm-0 lies outside the controller's directory, as a virtual device does, and can be reached
    // from the disk only through the holders link.
    const fs::path dm = sys_.Root() / "devices" / "virtual" / "block" / "dm-0";
    fs::create_directories(dm / "dm");
    std::ofstream(dm / "dev") << "253:0\n";
    std::ofstream(dm / "dm" / "name") << "vg-srv\n";

    for (const Case& c : cases) {
        std::error_code ec;
        // Drops the link left by the previous stacked case, since creating it again would throw. A
        // link that is not there is no error.
        fs::remove(disk / "sdx1" / "holders" / "dm-0", ec);
        if (c.stacked) {
            fs::create_directories(disk / "sdx1" / "holders");
            fs::create_directory_symlink(dm, disk / "sdx1" / "holders" / "dm-0");
        }
        sys_.WriteFile("mountinfo",
                       std::string("22 1 259:2 / / rw - ext4 /dev/nvme0n1p2 rw\n") + c.mountLine);
        // Clears the messages so that each case is judged by its own.
        err_.str("");
        LinuxDeviceConsole console = Console();
        EXPECT_NE(console.Launch("devconAMD64.exe", "restart *DEV_C520*"), 0U);
        EXPECT_EQ(Unbound(), "") << c.what;
        // The refusal has to name the device and, in the next check, give the mount as its reason,
        // so a restart that failed for another cause does not pass.
        EXPECT_NE(err_.str().find("0000:03:00.0 not restarted: "), std::string::npos)
            << c.what << ": " << err_.str();
        EXPECT_NE(err_.str().find(" is mounted on "), std::string::npos) << err_.str();
    }
    // Mounted elsewhere: the disk behind the controller is free, so it restarts.
    sys_.WriteFile("mountinfo", "22 1 259:2 / / rw - ext4 /dev/nvme0n1p2 rw\n");
    LinuxDeviceConsole console = Console();
    console.Launch("devconAMD64.exe", "restart *DEV_C520*");
    // The dm-0 link from the last case is still in place, so a holder by itself does not block a
    // restart. It also shows that the refusals above came from the mount table and not from the
    // pattern.
    EXPECT_EQ(Unbound(), "0000:03:00.0");
}

TEST_F(LinuxDeviceConsoleTest, ADeviceHoldingASwapAreaIsNeverRestarted) {
    const fs::path disk = sys_.AddBlockDevice("0000:03:00.0", "sdx", "8:32");
    fs::create_directories(disk / "sdx2");
    std::ofstream(disk / "sdx2" / "dev") << "8:34\n";
    // The swap table gives a path and no device number, so /dev/sdx2 has to be traced to the
    // partition by name.
    sys_.WriteFile("swaps", "Filename\tType\tSize\tUsed\tPriority\n"
                            "/dev/sdx2\tpartition\t1048572\t0\t-2\n");
    LinuxDeviceConsole console = Console();
    console.Launch("devconAMD64.exe", "Restart *DEV_C520*");
    EXPECT_EQ(Unbound(), "");
    EXPECT_NE(err_.str().find("0000:03:00.0 not restarted: sdx2 is in use as swap"),
              std::string::npos)
        << err_.str();
}

TEST_F(LinuxDeviceConsoleTest, AnUnreadableMountTableRestartsNothing) {
    // This controller has no disk behind it, yet the restart is still refused: without the table
    // nothing can be shown to be free.
    fs::remove(mountInfo_);
    LinuxDeviceConsole console = Console();
    console.Launch("devconAMD64.exe", "Restart *DEV_C520*");
    EXPECT_EQ(Unbound(), "");
    EXPECT_NE(err_.str().find("cannot tell"), std::string::npos) << err_.str();
}

TEST_F(LinuxDeviceConsoleTest, NothingNamedByTheCallerIsExecuted) {
    const fs::path marker = sys_.Base() / "ran";
    const fs::path script =
        sys_.WriteFile("devcon.sh", "#!/bin/sh\ntouch " + marker.string() + "\n");
    // The script is made executable so that it would run if launched; the marker file would then
    // give it away.
    fs::permissions(script, fs::perms::owner_all);
    LinuxDeviceConsole console = Console();
    // Zero means the command was not accepted, here because of the program name and in the next
    // call because the verb is not restart.
    EXPECT_EQ(console.Launch(script.string(), " Restart *DEV_C520* "), 0U);
    EXPECT_EQ(console.Launch("devconAMD64.exe", " Remove *DEV_C520* "), 0U);
    console.RunInterpreter(script.string());
    // The batch file's name counts only when it is the whole command. With more text after it even
    // the rescan is left out, as the last check shows.
    console.RunInterpreter("rescanPCI.bat && " + script.string());
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(Unbound(), "");
    EXPECT_EQ(Rescan(), "");
}

TEST_F(LinuxDeviceConsoleTest, TheRescanBatchFileRescansThePciBus) {
    LinuxDeviceConsole console = Console();
    console.RunInterpreter("rescanPCI.bat");
    // The kernel's rescan file takes "1" as the request to scan the bus.
    EXPECT_EQ(Rescan(), "1");
    EXPECT_EQ(err_.str(), "nimbrelwin: PCI rescan done\n");
}

// Counts the pauses instead of sleeping them.
class PauseRecordingClock final : public MillisecondClock {
  public:
    std::uint64_t NowMs() override { return nowMs; }
    void PauseMs(std::uint32_t ms) override {
        pauses.push_back(ms);
        // Time moves on by the pause, so code that waits for a deadline on this clock would still
        // reach it.
        nowMs += ms;
    }
    std::uint64_t nowMs = 0;
    std::vector<std::uint32_t> pauses;
};

TEST_F(LinuxDeviceConsoleTest, RestartingTheControllersRunsBothRestartsThenTheRescan) {
    LinuxDeviceConsole console = Console();
    PauseRecordingClock clock;
    RestartControllers(console, clock, "/opt/nimbrel");
    // Two pauses of 500 ms are asked for, and the recording clock lets the test check them without
    // waiting a second.
    EXPECT_EQ(clock.pauses, (std::vector<std::uint32_t>{500, 500}));
    // The patterns lack "DEV_" and match neither controller, so no driver is unbound. The rescan
    // still follows, which means that it does not depend on a successful restart.
    EXPECT_EQ(err_.str(), "nimbrelwin: Restart PCI\\VEN_E1A5&C520*: no matching device\n"
                          "nimbrelwin: Restart PCI\\VEN_E1A5&C512*: no matching device\n"
                          "nimbrelwin: PCI rescan done\n");
    EXPECT_EQ(Unbound(), "");
    EXPECT_EQ(Rescan(), "1");
}

TEST(CurrentDirectory, IsTheProcesssWorkingDirectory) {
    // Both sides are read from the running process, so the test holds wherever it is started.
    EXPECT_EQ(ProcessCurrentDirectory(), fs::current_path().string());
}

} // namespace
} // namespace nimbrel::test
