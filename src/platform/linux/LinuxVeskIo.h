#pragma once
// The access library on Linux: configuration space through sysfs `config` files and register
// windows through sysfs `resource0` files. Only memory inside memory BAR 0 of a supported
// controller can be mapped, so no other device's registers and no other physical memory are
// ever reached.

#include "platform/VeskIo.h"
#include "platform/linux/BarTable.h"
#include "platform/linux/SysfsFileCalls.h"
#include "platform/linux/SysfsPci.h"

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

namespace nimbrel::linux_platform {

struct LinuxVeskIoOptions {
    std::filesystem::path sysfsRoot{kDefaultSysfsRoot};
    // Where the effective capabilities are read (the CapEff line).
    std::filesystem::path processStatus{"/proc/self/status"};
    // The calls made on the sysfs files; null: the system's own.
    SysfsFileCalls* fileCalls = nullptr;
};

// Safe for several threads at once, each working on a different controller: every function's
// config descriptors have their own lock, the mapping list a reader-writer lock. Loading and
// unloading must not overlap other calls.
//
// Every function's BARs are read once per scan, at the first map after it, not at every map.
// The table is dropped when a scan starts (it reads 00:00.0's vendor ID first), when a
// configuration read sees that a function went away or came back, and at loading and
// unloading. Each map still lists the
// devices directory (a function added, removed or put back since the table was read drops
// it) and reads the one owning function's resource, vendor and device files afresh: BARs
// moved since the table was read drop it.
//
// A locked-down kernel refuses configuration writes and register maps, root or not. Once that
// is known (its lockdown file at loading, or an EPERM on either), no configuration write and no
// map is tried again; the refusals are kept as AccessProblems, with the other errors met.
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
    // The checks loading makes before it opens anything: the bus, the process's rights.
    std::string ProbeLoad() override;
    std::vector<AccessProblem> AccessProblems() const override;
    bool ConcurrentUseSafe() const override { return true; }

    bool Loaded() const { return loaded_.load(std::memory_order_acquire); }
    bool LockedDown() const { return lockedDown_.load(std::memory_order_acquire); }
    std::size_t OpenMappings() const;

  private:
    // One function's config file. Its fields are used only under `lock`.
    struct ConfigFile {
        std::mutex lock;
        int fd = -1;      // read-only
        int writeFd = -1; // opened at the first configuration write
        std::uint64_t inode = 0;
        std::uint64_t deviceNumber = 0;
        bool absent = false; // no config file at the last look
    };
    // The BAR table; used only under tableLock_.
    struct BarTableState {
        bool valid = false;
        std::uint64_t generation = 0; // of sysfsChanges_ when it was read
        std::vector<FunctionBars> functions;
    };
    struct MapTarget {
        std::filesystem::path file; // resource0
        std::uint64_t offset = 0;
        PciLocation location;
    };
    struct Mapping {
        void* base = nullptr; // what mmap returned
        std::size_t mappedLength = 0;
        MappedAddress address = 0; // what the caller got
        std::uint32_t length = 0;
    };

    ConfigFile& ConfigFor(PciLocation location);
    // With file.lock held: an open read-only descriptor, or -1 when the function is absent.
    // revalidate: first check that the path still names the open file.
    int ConfigDescriptor(ConfigFile& file, PciLocation location, bool revalidate,
                         int* error = nullptr);
    // With file.lock held: a descriptor that may write the same config file, or -1 with
    // error set.
    int WritableConfigDescriptor(ConfigFile& file, PciLocation location, bool revalidate,
                                 int& error);
    void ReadLockdown();
    // Whatever BAR table was read is not to be trusted any more.
    void DropBarTable() { sysfsChanges_.fetch_add(1, std::memory_order_acq_rel); }
    // The BAR 0 file holding [first, last], with every check a map makes; nullopt: none.
    std::optional<MapTarget> FindMapTarget(std::uint64_t first, std::uint64_t last);
    // Keeps a problem unless one of its kind at its location is kept already.
    void NoteProblem(AccessProblem problem);
    // A configuration write or map at `location` failed with `error`: an EPERM means the
    // kernel is locked down.
    void NoteFailure(int error, AccessOperation operation, PciLocation location, std::string path);
    // With mappingLock_ held.
    const Mapping* FindMapping(MappedAddress address, std::uint32_t size) const;

    const LinuxVeskIoOptions options_;
    const std::string devicesDir_;
    std::atomic<bool> loaded_{false};
    std::string loadProblem_; // changed only by loading
    SysfsFileCalls ownCalls_;
    SysfsFileCalls& calls_;
    // Once set it stays: a kernel's lockdown cannot be lifted while it runs.
    std::atomic<bool> lockedDown_{false};
    mutable std::mutex problemLock_;
    std::vector<AccessProblem> problems_;

    std::atomic<std::uint64_t> sysfsChanges_{0};
    std::mutex tableLock_;
    BarTableState table_;

    std::mutex configLock_; // guards the map's shape; entries stay until unloading
    std::map<PciLocation, std::unique_ptr<ConfigFile>> configFiles_;
    mutable std::shared_mutex mappingLock_;
    std::vector<Mapping> mappings_;
};

} // namespace nimbrel::linux_platform
