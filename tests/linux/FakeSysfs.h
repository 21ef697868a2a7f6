#pragma once
// A sysfs tree in a temporary directory: PCI functions with their config, ID, resource and
// resourceN files, power/control, drivers with bind and unbind, and the rescan file.

#include "platform/linux/SysfsPci.h"
#include "support/TempDir.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::test {

struct FakeBar {
    int index = 0;
    std::uint64_t start = 0;
    std::uint64_t size = 0;
    std::uint64_t flags = 0x40200; // memory
    bool createFile = true;        // resourceN standing in for the BAR
};

struct FakePciFunction {
    std::string name; // "0000:03:00.0"
    std::uint16_t vendorId = 0x8086;
    std::uint16_t deviceId = 0x1234;
    std::uint16_t subsystemVendorId = 0;
    std::uint16_t subsystemId = 0;
    std::uint8_t revision = 0;
    std::vector<FakeBar> bars;
    std::uint8_t headerType = 0;
};

class FakeSysfs {
  public:
    FakeSysfs();
    const std::filesystem::path& Root() const { return root_; }
    std::filesystem::path Base() const { return dir_.Path(); }

    // Creates the function; its config space holds the IDs and BAR0/BAR1 from the bars.
    std::filesystem::path AddFunction(const FakePciFunction& function);
    // Rewrites an added function's files in place, as a rescan that reassigns its BARs
    // leaves them: the same directory entry, new resource lines and config BARs.
    void ReassignBars(const FakePciFunction& function);
    void RemoveFunction(std::string_view name);
    std::filesystem::path DeviceDir(std::string_view name) const;

    // Binds the function to a driver with bind and unbind files.
    std::filesystem::path BindDriver(std::string_view name, std::string_view driver);
    // A block device "dev" number below the function (as a disk behind the controller).
    std::filesystem::path AddBlockDevice(std::string_view name, std::string_view disk,
                                         std::string_view number);
    // /proc/self/status with this CapEff; returns its path.
    std::filesystem::path WriteProcStatus(std::uint64_t capEff);
    std::filesystem::path WriteFile(std::string_view relative, std::string_view text);

  private:
    std::filesystem::path WriteFunction(const FakePciFunction& function);

    TempDir dir_;
    std::filesystem::path root_;
};

inline constexpr std::uint64_t kAllCaps = 0x000001ffffffffffULL;

} // namespace nimbrel::test
