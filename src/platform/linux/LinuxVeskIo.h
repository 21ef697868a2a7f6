#pragma once
// The access library on Linux: configuration space through sysfs `config` files and register
// windows through sysfs `resource0` files. Only memory inside memory BAR 0 of a supported
// controller can be mapped, so no other device's registers and no other physical memory are
// ever reached.

#include "hw/VeskIo.h"
#include "platform/linux/SysfsPci.h"

#include <bitset>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace nimbrel::linux_platform {

struct LinuxVeskIoOptions {
    std::filesystem::path sysfsRoot{kDefaultSysfsRoot};
    // Where the effective capabilities are read (the CapEff line).
    std::filesystem::path processStatus{"/proc/self/status"};
};

class LinuxVeskIo final : public VeskIo {
  public:
    explicit LinuxVeskIo(LinuxVeskIoOptions options = {});
    ~LinuxVeskIo() override;
    LinuxVeskIo(const LinuxVeskIo&) = delete;
    LinuxVeskIo& operator=(const LinuxVeskIo&) = delete;

    void LoadVeskIODriver() override;
    void UnloadVeskIODriver() override;
    std::uint8_t PCI_Read_BYTE(std::uint32_t bus, std::uint32_t device, std::uint32_t function,
                               std::uint32_t offset) override;
    void PCI_Write_Byte(std::uint32_t bus, std::uint32_t device, std::uint32_t function,
                        std::uint32_t offset, std::uint32_t value) override;
    MappedAddress MapVeskIO(std::uint32_t physicalAddress, std::uint32_t length) override;
    void UnmapVeskIO(MappedAddress address, std::uint32_t length) override;
    void ReadMEM(MappedAddress address, std::uint32_t size, void* buffer) override;
    void WriteMEM(MappedAddress address, std::uint32_t size, const void* buffer) override;
    std::string LoadProblem() const override { return loadProblem_; }

    bool Loaded() const { return loaded_; }
    std::size_t OpenMappings() const { return mappings_.size(); }

  private:
    struct ConfigFile {
        int fd = -1;      // read-only
        int writeFd = -1; // opened at the first configuration write
        std::uint64_t inode = 0;
        std::uint64_t deviceNumber = 0;
    };
    struct Mapping {
        void* base = nullptr; // what mmap returned
        std::size_t mappedLength = 0;
        MappedAddress address = 0; // what the caller got
        std::uint32_t length = 0;
    };

    // An open descriptor for the function's config file, or -1 when it is absent.
    // revalidate: first check that the path still names the open file.
    int ConfigDescriptor(PciLocation location, bool revalidate);
    // A descriptor that may write the same config file, or -1.
    int WritableConfigDescriptor(PciLocation location, bool revalidate);
    void CloseConfig(PciLocation location);
    const Mapping* FindMapping(MappedAddress address, std::uint32_t size) const;

    LinuxVeskIoOptions options_;
    bool loaded_ = false;
    std::string loadProblem_;
    std::string devicesDir_;
    std::map<PciLocation, ConfigFile> configFiles_;
    std::bitset<0x10000> absent_; // by bus, device, function: no config file at the last look
    std::vector<Mapping> mappings_;
};

} // namespace nimbrel::linux_platform
