/*
 * Exercises CheckMounted with made-up device trees, mount tables and swap lists. FakeMachine
 * builds a controller and hangs disks, partitions or mapper devices on it, then Check writes both
 * tables and runs the query on that controller. The parameterized suites pair a tree or table text
 * with the exact detail expected, while the single tests cover disks of other controllers,
 * unreadable tables and the field splitting by itself. Devices have to be built before Check is
 * called, since it queries the tree as it stands.
 */
#include "FakeSysfs.h"

#include "platform/linux/MountedDevices.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

namespace nimbrel::test {
namespace {

using namespace linux_platform;
namespace fs = std::filesystem;

// Stands first in each mount table that Check writes. Its number 8:242 belongs to no disk built
// under 0000:03:00.0, so a Free answer also means that a mounted but unrelated device was passed
// over.
constexpr std::string_view kRootMount = "22 1 8:242 / / rw - ext4 /dev/sdz2 rw\n";
constexpr std::string_view kSwapHeading = "Filename\tType\tSize\tUsed\tPriority\n";

FakePciFunction Function(std::string name) {
    FakePciFunction f;
    f.name = std::move(name);
    return f;
}

// A controller at 0000:03:00.0 and the block devices a test builds around it.
struct FakeMachine {
    FakeMachine() : device_(sys_.AddFunction(Function("0000:03:00.0"))) {}

    // A disk or partition with its device number; listed ones also appear in class/block.
    fs::path Block(const fs::path& dir, std::string_view number, bool partition = false) {
        // Creates dir itself along with holders. An ofstream does not create folders, so without
        // this the dev file would silently not be written.
        fs::create_directories(dir / "holders");
        std::ofstream(dir / "dev") << number << "\n";
        if (partition) {
            std::ofstream(dir / "partition") << "1\n";
        }
        fs::create_directories(sys_.Root() / "class" / "block");
        // Throws if the link exists already, so a test can use a given block device name only
        // once.
        fs::create_directory_symlink(dir, sys_.Root() / "class" / "block" / dir.filename());
        return dir;
    }
    fs::path NvmeController() {
        const fs::path controller = device_ / "nvme" / "nvme0";
        fs::create_directories(controller);
        std::ofstream(controller / "dev") << "241:0\n"; // a character device
        return controller;
    }
    fs::path NvmeSubsystem() {
        const fs::path subsystem =
            sys_.Root() / "devices" / "virtual" / "nvme-subsystem" / "nvme-subsys0";
        fs::create_directories(subsystem);
        return subsystem;
    }
    MountCheck Check(std::string_view mounts, std::string_view swaps) {
        MountTables tables;
        // Both tables keep the same file names from call to call. MountLayoutTest uses this to
        // query one unchanged tree twice, first with the device in use and then with only the root
        // mount and the swap heading left.
        tables.mountInfo = sys_.WriteFile("mountinfo", std::string(kRootMount).append(mounts));
        tables.swaps = sys_.WriteFile("swaps", std::string(kSwapHeading).append(swaps));
        return CheckMounted(sys_.Root(), device_, tables);
    }

    // Has to be declared before device_, whose initializer already calls AddFunction on it.
    FakeSysfs sys_;
    fs::path device_;
};

// One device tree, the table lines that put a part of it in use, and the exact text the check must
// then give. In each row one of the two lines is empty, so a single mount or swap entry decides
// the result.
struct Layout {
    const char* what;
    std::function<void(FakeMachine&)> build;
    const char* mountLine; // appended to the mount table
    const char* swapLine;  // appended to the swap list
    const char* detail;    // what the check reports
};

// The fixture is itself a FakeMachine, so the build functions can work directly on the running
// test.
class MountedDevicesTest : public ::testing::Test, public FakeMachine {};
class MountLayoutTest : public MountedDevicesTest, public ::testing::WithParamInterface<Layout> {};

TEST_P(MountLayoutTest, ADependentBlockDeviceInUseHoldsTheDevice) {
    const Layout& layout = GetParam();
    layout.build(static_cast<FakeMachine&>(*this));
    const MountCheck used = Check(layout.mountLine, layout.swapLine);
    EXPECT_EQ(used.state, MountCheck::State::Mounted) << layout.what;
    EXPECT_EQ(used.detail, layout.detail) << layout.what;
    // The same layout with nothing of it in use is free.
    EXPECT_EQ(Check("", "").state, MountCheck::State::Free) << layout.what;
}

void Nvme(FakeMachine& t) {
    // The namespace lies below the controller and its partition below the namespace, so the search
    // has to go down more than one level from the PCI device.
    const fs::path disk = t.Block(t.NvmeController() / "nvme0n1", "259:0");
    t.Block(disk / "nvme0n1p2", "259:2", true);
}

// Native multipath: the namespace disk lives in the subsystem, beside the controllers.
void Multipath(FakeMachine& t, bool controllerLinksSubsystem) {
    const fs::path controller = t.NvmeController();
    fs::create_directories(controller / "nvme0c0n1"); // the hidden path device: no dev
    const fs::path subsystem = t.NvmeSubsystem();
    // Just one of the two links is made per case. A search that follows only the controller's own
    // link would miss the disk in the second case, and the reverse holds for the first.
    if (controllerLinksSubsystem) {
        fs::create_directory_symlink(subsystem, controller / "subsystem");
    } else {
        fs::create_directory_symlink(controller, subsystem / "nvme0");
    }
    // This disk lies under devices/virtual, outside the controller's folder, so walking down from
    // the PCI device alone does not reach it.
    const fs::path disk = t.Block(subsystem / "nvme0n1", "259:0");
    t.Block(disk / "nvme0n1p1", "259:1", true);
}

fs::path Sata(FakeMachine& t) {
    const fs::path disk = t.Block(t.sys_.AddBlockDevice("0000:03:00.0", "sda", "8:0"), "8:0");
    t.Block(disk / "sda1", "8:1", true);
    t.Block(disk / "sda2", "8:2", true);
    return disk;
}

void SataWithMapper(FakeMachine& t) {
    const fs::path disk = Sata(t);
    // The mapper device also lives outside the controller's folder. The holders link made below,
    // from sda2 to dm-1, is what ties it to the disk.
    const fs::path dm = t.Block(t.sys_.Root() / "devices" / "virtual" / "block" / "dm-1", "253:1");
    fs::create_directories(dm / "dm");
    // The alias row lists /dev/mapper/vg-swap, which contains neither dm-1 nor 253:1. This name
    // file supplies the match, and the detail still reports dm-1.
    std::ofstream(dm / "dm" / "name") << "vg-swap\n";
    fs::create_directory_symlink(dm, disk / "sda2" / "holders" / "dm-1");
}

// The rows differ in what identifies the device. With /dev/root as its source, the second row can
// match only by number 259:0. Swap lines carry no device number, so those rows must match by path
// or alias.
INSTANTIATE_TEST_SUITE_P(
    Layouts, MountLayoutTest,
    ::testing::Values(
        Layout{"NVMe namespace partition on /", Nvme,
               "30 22 259:2 / /home rw - ext4 /dev/nvme0n1p2 rw\n", "",
               "nvme0n1p2 is mounted on /home"},
        Layout{"NVMe namespace by device number only", Nvme,
               "30 22 259:0 / /data rw - xfs /dev/root rw\n", "", "nvme0n1 is mounted on /data"},
        Layout{"multipath NVMe, reached through the controller's subsystem link",
               [](FakeMachine& t) { Multipath(t, true); },
               "30 22 259:1 / /srv rw - ext4 /dev/nvme0n1p1 rw\n", "",
               "nvme0n1p1 is mounted on /srv"},
        Layout{"multipath NVMe, linked from the subsystem",
               [](FakeMachine& t) { Multipath(t, false); },
               "30 22 259:1 / /srv rw - ext4 /dev/nvme0n1p1 rw\n", "",
               "nvme0n1p1 is mounted on /srv"},
        Layout{"SATA partition", [](FakeMachine& t) { Sata(t); },
               "30 22 8:1 / /boot rw - ext4 /dev/sda1 rw\n", "", "sda1 is mounted on /boot"},
        Layout{"swap partition", [](FakeMachine& t) { Sata(t); }, "",
               "/dev/sda2\tpartition\t1048572\t0\t-2\n", "sda2 is in use as swap"},
        Layout{"swap on device mapper over a partition", SataWithMapper, "",
               "/dev/dm-1\tpartition\t1048572\t0\t-2\n", "dm-1 is in use as swap"},
        Layout{"swap named by its mapper alias", SataWithMapper, "",
               "/dev/mapper/vg-swap\tpartition\t1048572\t0\t-2\n", "dm-1 is in use as swap"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(MountedDevicesTest, AnotherDevicesDisksAndSubsystemsDoNotCount) {
    // sdz2 of the root mount belongs to a different controller, and so does this subsystem.
    const fs::path otherDir = sys_.AddFunction(Function("0000:04:00.0"));
    const fs::path controller = otherDir / "nvme" / "nvme1";
    fs::create_directories(controller);
    const fs::path subsystem = NvmeSubsystem();
    fs::create_directory_symlink(controller, subsystem / "nvme1");
    // This disk is mounted in the table below, but its subsystem links only to the controller at
    // 0000:04:00.0. Counting every subsystem found, instead of those tied to the queried device,
    // would wrongly give Mounted here.
    Block(subsystem / "nvme1n1", "259:5");
    const fs::path sdz = Block(sys_.AddBlockDevice("0000:04:00.0", "sdz", "8:240"), "8:240");
    Block(sdz / "sdz2", "8:242", true);
    const MountCheck check =
        Check("30 22 259:5 / /x rw - ext4 /dev/nvme1n1 rw\n", "/dev/sdz2\tpartition\t1\t0\t-2\n");
    EXPECT_EQ(check.state, MountCheck::State::Free) << check.detail;
}

TEST_F(MountedDevicesTest, ASwapListThatCannotBeReadLeavesItUnknownButAMissingOneIsNoSwap) {
    Block(sys_.AddBlockDevice("0000:03:00.0", "sda", "8:0"), "8:0");
    const fs::path mounts = sys_.WriteFile("mountinfo", std::string(kRootMount));
    // A folder at the swap list's path exists but cannot be read as a file, which must give
    // Unknown. The next call names a path that does not exist, which counts as having no swap and
    // gives Free.
    fs::create_directories(sys_.Base() / "swaps-dir");
    EXPECT_EQ(CheckMounted(sys_.Root(), device_, {mounts, sys_.Base() / "swaps-dir"}).state,
              MountCheck::State::Unknown);
    EXPECT_EQ(CheckMounted(sys_.Root(), device_, {mounts, sys_.Base() / "no-swaps"}).state,
              MountCheck::State::Free);
    // The mount table has no such exception: when it is missing the answer is Unknown. The
    // readable mounts file merely fills the swap argument.
    EXPECT_EQ(CheckMounted(sys_.Root(), device_, {sys_.Base() / "no-mounts", mounts}).state,
              MountCheck::State::Unknown);
}

// The kernel separates fields by single spaces and escapes only space, tab, line feed and
// backslash: any other byte, white space included, is part of its field.
struct KernelText {
    const char* what;
    std::string mountLine;
    std::string swapLine;
    const char* detail;
};

class KernelTextTest : public MountedDevicesTest,
                       public ::testing::WithParamInterface<KernelText> {};

TEST_P(KernelTextTest, FieldsAreSplitOnlyWhereTheKernelSplitsThem) {
    const KernelText& c = GetParam();
    Sata(*this);
    // A device number of another file system (a btrfs subvolume shows 0:NN): only the source
    // name can tell that sda1 is in use.
    const MountCheck check = Check(c.mountLine, c.swapLine);
    EXPECT_EQ(check.state, MountCheck::State::Mounted) << c.what;
    EXPECT_EQ(check.detail, c.detail) << c.what;
}

// The first row hides a dash between vertical tabs, which splitting on any white space would take
// for the lone dash that ends the optional fields. In the escape row the doubled backslashes are
// C++ spelling: the table holds \040, \011 and \134, which become a space, a tab and one
// backslash. The padded swap row shows that a run of spaces may follow the file name there.
INSTANTIATE_TEST_SUITE_P(
    Escapes, KernelTextTest,
    ::testing::Values(
        KernelText{"vertical tabs around a dash in the mount point",
                   "30 22 0:52 / /mnt/a\v-\vb rw - btrfs /dev/sda1 rw\n", "",
                   "sda1 is mounted on /mnt/a\v-\vb"},
        KernelText{"form feed and carriage return in the mount point",
                   "30 22 0:52 / /mnt/\f\rx rw shared:1 - btrfs /dev/sda1 rw\n", "",
                   "sda1 is mounted on /mnt/\f\rx"},
        KernelText{"escaped space, tab and backslash",
                   "30 22 0:52 / /mnt/my\\040disk\\011\\134 rw - btrfs /dev/sda1 rw\n", "",
                   "sda1 is mounted on /mnt/my disk\t\\"},
        KernelText{"an earlier line with a vertical tab in every field",
                   "31 22 0:60 /\v /\v rw\v - tmpfs\v none\v rw\v\n"
                   "32 22 0:52 / /data rw - btrfs /dev/sda1 rw\n",
                   "", "sda1 is mounted on /data"},
        KernelText{"a swap file named with a vertical tab, then the partition padded with spaces",
                   "",
                   "/swap\vfile                              file\t1\t0\t-2\n"
                   "/dev/sda2                               partition\t1\t0\t-3\n",
                   "sda2 is in use as swap"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(MountFieldsTest, SplitOnSingleSpacesOnly) {
    EXPECT_EQ(SplitMountFields("a b\vc\t d"), (std::vector<std::string_view>{"a", "b\vc\t", "d"}));
    // Two spaces in a row enclose an empty field rather than acting as one separator, so later
    // fields keep their positions.
    EXPECT_EQ(SplitMountFields("a  b"), (std::vector<std::string_view>{"a", "", "b"}));
    // An escape needs three octal digits. The four complete ones decode to space, tab, line feed
    // and backslash, while the trailing \04 has only two digits and stays as it is.
    EXPECT_EQ(UnescapeMountField("\\040\\011\\012\\134x\\04"), " \t\n\\x\\04");
}

} // namespace
} // namespace nimbrel::test
