/*
 * Builds a directory tree that code reading sysfs can be pointed at, with real files, directories
 * and symlinks under a temporary directory. A function's files live in a directory under
 * devices/pci0000:00, and bus/pci/devices holds a symlink to it. Adding a function writes the
 * files and then the link; reassigning BARs runs the same writer but leaves the link alone. Driver
 * links and block devices go below the function's directory, so the function is added first.
 */
#include "FakeSysfs.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace nimbrel::test {
namespace fs = std::filesystem;

FakeSysfs::FakeSysfs() : root_(dir_.Path() / "sys") {
    fs::create_directories(root_ / "bus" / "pci" / "devices");
    fs::create_directories(root_ / "bus" / "pci" / "drivers");
    fs::create_directories(root_ / "devices" / "pci0000:00");
    WriteFile("sys/bus/pci/rescan", "");
}

// The path is relative to the temporary directory, not to root_, which is why callers wanting a
// sysfs file prefix it with "sys/". An existing file is replaced.
fs::path FakeSysfs::WriteFile(std::string_view relative, std::string_view text) {
    const fs::path file = dir_.Path() / relative;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    return file;
}

fs::path FakeSysfs::DeviceDir(std::string_view name) const {
    return root_ / "devices" / "pci0000:00" / name;
}

fs::path FakeSysfs::AddFunction(const FakePciFunction& f) {
    const fs::path dir = WriteFunction(f);
    // Throws if the name is already linked, so a function must be removed before it is added
    // again.
    fs::create_directory_symlink(dir, root_ / "bus" / "pci" / "devices" / f.name);
    return dir;
}

void FakeSysfs::ReassignBars(const FakePciFunction& f) {
    WriteFunction(f);
}

fs::path FakeSysfs::WriteFunction(const FakePciFunction& f) {
    const fs::path dir = DeviceDir(f.name);
    fs::create_directories(dir / "power");
    auto hex = [](unsigned value, int digits) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%0*x\n", digits, value);
        return std::string(text);
    };
    std::ofstream(dir / "vendor") << hex(f.vendorId, 4);
    std::ofstream(dir / "device") << hex(f.deviceId, 4);
    std::ofstream(dir / "subsystem_vendor") << hex(f.subsystemVendorId, 4);
    std::ofstream(dir / "subsystem_device") << hex(f.subsystemId, 4);
    std::ofstream(dir / "revision") << hex(f.revision, 2);
    std::ofstream(dir / "power" / "control") << "auto\n";

    std::vector<std::uint8_t> config(256, 0);
    auto put16 = [&](std::size_t at, unsigned v) {
        config[at] = static_cast<std::uint8_t>(v);
        config[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    put16(0x00, f.vendorId);
    put16(0x02, f.deviceId);
    config[0x08] = f.revision;
    config[0x0E] = f.headerType;
    put16(0x2C, f.subsystemVendorId);
    put16(0x2E, f.subsystemId);

    std::string resource;
    // Every index gets a line, zeros where no BAR has it, so a line's position tells the BAR's
    // index. If two entries share an index, the last one wins.
    for (int index = 0; index < 13; ++index) {
        const FakeBar* bar = nullptr;
        for (const FakeBar& b : f.bars) {
            if (b.index == index) {
                bar = &b;
            }
        }
        char line[80];
        if (bar == nullptr) {
            std::snprintf(line, sizeof line, "0x%016x 0x%016x 0x%016x\n", 0U, 0U, 0U);
        } else {
            // The end address is inclusive: start 0xF7A00000 with size 0x4000 gives 0xF7A03FFF.
            std::snprintf(line, sizeof line, "0x%016llx 0x%016llx 0x%016llx\n",
                          static_cast<unsigned long long>(bar->start),
                          static_cast<unsigned long long>(bar->start + bar->size - 1),
                          static_cast<unsigned long long>(bar->flags));
            // A 64-bit BAR takes two config slots: for index 0, the low half with type bits 0x4
            // goes to 0x10 and the high half to 0x14. Index 1 must then stay unused, or its own
            // value would overwrite that high half.
            const bool is64 = (bar->flags & 0x100000) != 0;
            const std::uint32_t low = static_cast<std::uint32_t>(bar->start) | (is64 ? 0x4U : 0U);
            put32(0x10 + 4 * static_cast<std::size_t>(index), low);
            if (is64) {
                put32(0x14 + 4 * static_cast<std::size_t>(index),
                      static_cast<std::uint32_t>(bar->start >> 32));
            }
            if (bar->createFile) {
                // Opening truncates the file and resizing fills it with zeros, so bytes written
                // through an earlier mapping don't survive a rewrite.
                std::ofstream(dir / ("resource" + std::to_string(index)), std::ios::binary);
                fs::resize_file(dir / ("resource" + std::to_string(index)), bar->size);
            }
        }
        resource += line;
    }
    std::ofstream(dir / "resource") << resource;
    WriteBytes(dir / "config", config);
    return dir;
}

void FakeSysfs::RemoveFunction(std::string_view name) {
    // Removes the symlink itself, not its target; the directory goes next. A name that doesn't
    // exist is no error.
    fs::remove(root_ / "bus" / "pci" / "devices" / name);
    fs::remove_all(DeviceDir(name));
}

fs::path FakeSysfs::BindDriver(std::string_view name, std::string_view driver) {
    const fs::path driverDir = root_ / "bus" / "pci" / "drivers" / driver;
    fs::create_directories(driverDir);
    std::ofstream(driverDir / "bind");
    std::ofstream(driverDir / "unbind");
    // The link's target name identifies the driver. A function that already has this link makes
    // the call throw.
    fs::create_directory_symlink(driverDir, DeviceDir(name) / "driver");
    return driverDir;
}

fs::path FakeSysfs::AddBlockDevice(std::string_view name, std::string_view disk,
                                   std::string_view number) {
    const fs::path blockDir =
        DeviceDir(name) / "ata1" / "host0" / "target0:0:0" / "0:0:0:0" / "block" / disk;
    fs::create_directories(blockDir / "holders");
    std::ofstream(blockDir / "dev") << number << "\n";
    return blockDir;
}

fs::path FakeSysfs::WriteProcStatus(std::uint64_t capEff) {
    char text[160];
    // The mask is padded to 16 hex digits, so kAllCaps becomes 000001ffffffffff.
    std::snprintf(text, sizeof text,
                  "Name:\tnimbrelwin\nCapInh:\t0000000000000000\nCapEff:\t%016llx\n",
                  static_cast<unsigned long long>(capEff));
    return WriteFile("proc-status", text);
}

} // namespace nimbrel::test
