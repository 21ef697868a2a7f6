#include "platform/linux/LinuxVeskIo.h"

#include "platform/linux/KernelLockdown.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nimbrel::linux_platform {
namespace fs = std::filesystem;
namespace {

constexpr int kCapSysAdmin = 21;

// Bit kCapSysAdmin of the CapEff line; nullopt when the status cannot be read.
std::optional<bool> HasSysAdmin(const fs::path& processStatus) {
    std::ifstream in(processStatus);
    std::string line;
    while (in && std::getline(in, line)) {
        if (!line.starts_with("CapEff:")) {
            continue;
        }
        std::string_view hex = std::string_view(line).substr(7);
        // from_chars skips no white space, so the tab after the colon has to go first or the parse
        // would fail.
        while (!hex.empty() && (hex.front() == ' ' || hex.front() == '\t')) {
            hex.remove_prefix(1);
        }
        std::uint64_t caps = 0;
        const auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), caps, 16);
        // Text that is no number counts as unknown, not as a missing right, so that loading can
        // report the two cases differently.
        if (ec != std::errc{} || end == hex.data()) {
            return std::nullopt;
        }
        return ((caps >> kCapSysAdmin) & 1U) != 0;
    }
    return std::nullopt;
}

PciLocation LocationOf(std::uint32_t bus, std::uint32_t device, std::uint32_t function) {
    return PciLocation{static_cast<std::uint8_t>(bus & 0xFF),
                       static_cast<std::uint8_t>(device & 0xFF),
                       static_cast<std::uint8_t>(function & 0xFF)};
}

// Closes both descriptors; the next access opens the file anew.
void CloseFile(auto& file) {
    if (file.fd >= 0) {
        ::close(file.fd);
    }
    if (file.writeFd >= 0) {
        ::close(file.writeFd);
    }
    // Without the reset a second call would close the same numbers again, which by then may belong
    // to other files.
    file.fd = -1;
    file.writeFd = -1;
}

// PCI gives a device number five bits and a function number three. The bus may use its whole byte
// and needs no test.
bool ValidLocation(PciLocation location) {
    return location.device <= 0x1F && location.function <= 0x7;
}

nimbrel::PciLocation Located(PciLocation location) {
    return {location.bus, location.device, location.function};
}

AccessProblem Problem(AccessProblemKind kind, AccessOperation operation,
                      std::optional<nimbrel::PciLocation> location, std::string path,
                      int error = 0) {
    AccessProblem problem;
    problem.kind = kind;
    problem.operation = operation;
    problem.location = location;
    problem.errorNumber = error;
    problem.path = std::move(path);
    return problem;
}

AccessProblemKind KindOf(int error) {
    switch (error) {
    case EPERM:
        return AccessProblemKind::Lockdown;
    case EACCES:
        return AccessProblemKind::NoRights;
    case ENODEV:
    case ENOENT:
    case ENXIO:
        return AccessProblemKind::FunctionGone;
    case EIO:
        return AccessProblemKind::NoAnswer;
    default:
        return AccessProblemKind::Failed;
    }
}

} // namespace

LinuxVeskIo::LinuxVeskIo(LinuxVeskIoOptions options)
    : options_(std::move(options)), devicesDir_(PciDevicesDir(options_.sysfsRoot).string()),
      calls_(options_.fileCalls != nullptr ? *options_.fileCalls : ownCalls_) {}

LinuxVeskIo::~LinuxVeskIo() {
    UnloadVeskIODriver();
}

std::string LinuxVeskIo::ProbeLoad() {
    const fs::path devices = PciDevicesDir(options_.sysfsRoot);
    std::error_code ec;
    if (!fs::is_directory(devices, ec)) {
        return "no PCI bus is visible at " + devices.string();
    }
    const std::optional<bool> admin = HasSysAdmin(options_.processStatus);
    if (!admin) {
        return "cannot tell the process's rights from " + options_.processStatus.string();
    }
    if (!*admin) {
        return "PCI configuration space and controller registers need administrator "
               "rights (CAP_SYS_ADMIN): run as root";
    }
    return {};
}

void LinuxVeskIo::LoadVeskIODriver() {
    UnloadVeskIODriver();
    loadProblem_ = ProbeLoad();
    if (!loadProblem_.empty()) {
        return;
    }
    ReadLockdown();
    loaded_.store(true, std::memory_order_release);
}

void LinuxVeskIo::ReadLockdown() {
    const fs::path file = LockdownFile(options_.sysfsRoot);
    const LockdownReading reading = ReadLockdownMode(calls_, file);
    if (!reading.mode) {
        // Carried on without: an EPERM still tells, at the first write or map.
        NoteProblem(Problem(AccessProblemKind::LockdownUnknown, AccessOperation::Load, std::nullopt,
                            file.string(), reading.errorNumber));
        return;
    }
    if (*reading.mode == LockdownMode::None) {
        return;
    }
    lockedDown_.store(true, std::memory_order_release);
    AccessProblem problem =
        Problem(AccessProblemKind::Lockdown, AccessOperation::Load, std::nullopt, file.string());
    problem.mode = reading.mode;
    NoteProblem(std::move(problem));
}

std::vector<AccessProblem> LinuxVeskIo::AccessProblems() const {
    const std::lock_guard guard(problemLock_);
    return problems_;
}

void LinuxVeskIo::NoteProblem(AccessProblem problem) {
    const std::lock_guard guard(problemLock_);
    for (const AccessProblem& known : problems_) {
        if (known.kind == problem.kind && known.location == problem.location) {
            return;
        }
    }
    problems_.push_back(std::move(problem));
}

void LinuxVeskIo::NoteFailure(int error, AccessOperation operation, PciLocation location,
                              std::string path) {
    const AccessProblemKind kind = KindOf(error);
    if (kind == AccessProblemKind::Lockdown) {
        lockedDown_.store(true, std::memory_order_release);
    }
    NoteProblem(Problem(kind, operation, Located(location), std::move(path), error));
}

void LinuxVeskIo::UnloadVeskIODriver() {
    loaded_.store(false, std::memory_order_release);
    {
        const std::lock_guard guard(tableLock_);
        table_ = {};
    }
    {
        const std::unique_lock guard(mappingLock_);
        for (const Mapping& mapping : mappings_) {
            ::munmap(mapping.base, mapping.mappedLength);
        }
        mappings_.clear();
    }
    const std::lock_guard guard(configLock_);
    for (auto& [location, file] : configFiles_) {
        const std::lock_guard fileGuard(file->lock);
        CloseFile(*file);
    }
    configFiles_.clear();
}

std::size_t LinuxVeskIo::OpenMappings() const {
    const std::shared_lock guard(mappingLock_);
    return mappings_.size();
}

// The lock covers only the lookup, so slow access to one function does not hold up the others. The
// reference stays good after the lock is gone because the map holds pointers: later insertions do
// not move the ConfigFile.
LinuxVeskIo::ConfigFile& LinuxVeskIo::ConfigFor(PciLocation location) {
    const std::lock_guard guard(configLock_);
    std::unique_ptr<ConfigFile>& file = configFiles_[location];
    if (!file) {
        file = std::make_unique<ConfigFile>();
    }
    return *file;
}

int LinuxVeskIo::ConfigDescriptor(ConfigFile& file, PciLocation location, bool revalidate,
                                  int* error) {
    if (!revalidate) {
        if (file.fd >= 0) {
            return file.fd;
        }
        if (file.absent) {
            if (error != nullptr) {
                *error = ENOENT;
            }
            return -1; // absent when last looked at: a scan probes a function four times
        }
    }
    const std::string path = devicesDir_ + "/" + PciName(location) + "/config";
    if (file.fd >= 0) {
        struct stat now {};
        if (::stat(path.c_str(), &now) == 0 && now.st_ino == file.inode &&
            now.st_dev == file.deviceNumber) {
            return file.fd;
        }
        // The function went away (and maybe came back as a new file).
        CloseFile(file);
        DropBarTable();
    }
    // Reading needs no more; a scan must not hold every device's config open for writing.
    const int fd = calls_.Open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const int openError = errno;
    struct stat opened {};
    if (fd >= 0 && ::fstat(fd, &opened) != 0) {
        if (error != nullptr) {
            *error = errno;
        }
        ::close(fd);
        file.absent = true;
        return -1;
    }
    if (file.absent != (fd < 0)) {
        DropBarTable(); // gone since the last look, or back
    }
    file.absent = fd < 0;
    if (fd < 0) {
        if (error != nullptr) {
            *error = openError;
        }
        return -1;
    }
    file.fd = fd;
    file.inode = static_cast<std::uint64_t>(opened.st_ino);
    file.deviceNumber = static_cast<std::uint64_t>(opened.st_dev);
    return fd;
}

int LinuxVeskIo::WritableConfigDescriptor(ConfigFile& file, PciLocation location, bool revalidate,
                                          int& error) {
    if (ConfigDescriptor(file, location, revalidate, &error) < 0) {
        return -1;
    }
    if (file.writeFd >= 0) {
        return file.writeFd;
    }
    const std::string path = devicesDir_ + "/" + PciName(location) + "/config";
    const int fd = calls_.Open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    struct stat opened {};
    // Only the file already open for reading may be written, never one that replaced it.
    if (::fstat(fd, &opened) != 0 || static_cast<std::uint64_t>(opened.st_ino) != file.inode ||
        static_cast<std::uint64_t>(opened.st_dev) != file.deviceNumber) {
        ::close(fd);
        error = ENODEV; // another function stands at the path now
        return -1;
    }
    file.writeFd = fd;
    return fd;
}

std::uint8_t LinuxVeskIo::PCI_Read_BYTE(std::uint32_t bus, std::uint32_t device,
                                        std::uint32_t function, std::uint32_t offset) {
    const PciLocation location = LocationOf(bus, device, function);
    if (!Loaded() || !ValidLocation(location)) {
        return 0xFF;
    }
    const auto at = static_cast<off_t>(offset & 0xFF);
    if (at == 0 && location == PciLocation{}) {
        DropBarTable(); // every scan starts with this read
    }
    ConfigFile& file = ConfigFor(location);
    const std::lock_guard guard(file.lock);
    // Every scan and every open starts at offset 0: check there that the function is the same.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ConfigDescriptor(file, location, at == 0 || attempt > 0);
        if (fd < 0) {
            return 0xFF; // absent function
        }
        std::uint8_t byte = 0xFF;
        const ssize_t got = calls_.Pread(fd, &byte, 1, at);
        if (got == 1) {
            return byte;
        }
        if (got == 0) {
            return 0xFF; // beyond what the file shows
        }
        CloseFile(file); // a removed device fails its open descriptor
        DropBarTable();
    }
    return 0xFF;
}

void LinuxVeskIo::PCI_Write_Byte(std::uint32_t bus, std::uint32_t device, std::uint32_t function,
                                 std::uint32_t offset, std::uint32_t value) {
    const PciLocation location = LocationOf(bus, device, function);
    if (!Loaded() || !ValidLocation(location)) {
        return;
    }
    const std::string path = devicesDir_ + "/" + PciName(location) + "/config";
    if (LockedDown()) {
        // Refused anyway: a power-state change is not begun half-way.
        NoteProblem(Problem(AccessProblemKind::Lockdown, AccessOperation::ConfigWrite,
                            Located(location), path));
        return;
    }
    const auto at = static_cast<off_t>(offset & 0xFF);
    const auto byte = static_cast<std::uint8_t>(value & 0xFF);
    ConfigFile& file = ConfigFor(location);
    const std::lock_guard guard(file.lock);
    int error = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = WritableConfigDescriptor(file, location, attempt > 0, error);
        if (fd < 0) {
            break;
        }
        if (calls_.Pwrite(fd, &byte, 1, at) == 1) {
            return;
        }
        error = errno;
        if (error == EPERM) {
            break; // a locked-down kernel: asking again cannot help
        }
        CloseFile(file); // a removed device fails its open descriptor
    }
    NoteFailure(error, AccessOperation::ConfigWrite, location, path);
}

std::optional<LinuxVeskIo::MapTarget> LinuxVeskIo::FindMapTarget(std::uint64_t first,
                                                                 std::uint64_t last) {
    const std::lock_guard guard(tableLock_);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::uint64_t generation = sysfsChanges_.load(std::memory_order_acquire);
        std::optional<std::vector<FunctionBars>> listed = ListFunctions(calls_, devicesDir_);
        if (!listed) {
            table_ = {};
            return std::nullopt;
        }
        bool fresh = false;
        if (!table_.valid || table_.generation != generation ||
            !SameFunctions(table_.functions, *listed)) {
            ReadAllBars(calls_, devicesDir_, *listed);
            table_ = {true, generation, std::move(*listed)};
            fresh = true;
        }
        const std::optional<WindowOwner> owner = FindWindowOwner(table_.functions, first, last);
        if (!owner) {
            return std::nullopt;
        }
        const fs::path dir = fs::path(devicesDir_) / owner->function->name;
        // A rescan may have moved this function's BARs since the table was read.
        if (!fresh && ReadFunctionBars(calls_, dir) != owner->function->bars) {
            table_.valid = false;
            continue;
        }
        if (!IsSupportedFunction(calls_, dir)) {
            return std::nullopt;
        }
        return MapTarget{dir / "resource0", owner->offset, owner->function->location};
    }
    return std::nullopt; // its BARs keep moving
}

MappedAddress LinuxVeskIo::MapVeskIO(std::uint32_t physicalAddress, std::uint32_t length) {
    if (!Loaded() || length == 0) {
        return 0;
    }
    const std::uint64_t first = physicalAddress;
    const std::uint64_t last = first + length - 1;
    const std::optional<MapTarget> target = FindMapTarget(first, last);
    if (!target) {
        return 0;
    }
    if (LockedDown()) {
        NoteProblem(Problem(AccessProblemKind::Lockdown, AccessOperation::MapRegisters,
                            Located(target->location), target->file.string()));
        return 0;
    }

    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pageSize <= 0) {
        return 0;
    }
    const auto page = static_cast<std::uint64_t>(pageSize);
    const std::uint64_t offset = target->offset;
    const std::uint64_t alignedOffset = offset - offset % page;
    const std::uint64_t lead = offset - alignedOffset;
    const std::uint64_t mappedLength = (lead + length + page - 1) / page * page;

    const int fd = calls_.Open(target->file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        NoteFailure(errno, AccessOperation::MapRegisters, target->location, target->file.string());
        return 0;
    }
    struct stat info {};
    // A resource file is as long as its BAR; never map beyond it.
    if (::fstat(fd, &info) != 0 || info.st_size < 0 ||
        static_cast<std::uint64_t>(info.st_size) < alignedOffset + mappedLength) {
        ::close(fd);
        return 0;
    }
    void* base = calls_.MapShared(mappedLength, PROT_READ | PROT_WRITE, fd,
                                  static_cast<off_t>(alignedOffset));
    const int mapError = errno;
    ::close(fd);
    if (base == MAP_FAILED) {
        NoteFailure(mapError, AccessOperation::MapRegisters, target->location,
                    target->file.string());
        return 0;
    }
    const MappedAddress address = reinterpret_cast<MappedAddress>(base) + lead;
    const std::unique_lock guard(mappingLock_);
    mappings_.push_back({base, static_cast<std::size_t>(mappedLength), address, length});
    return address;
}

// Only the exact address MapVeskIO returned matches; any other, 0 included, is ignored. The
// recorded length is used in place of the caller's.
void LinuxVeskIo::UnmapVeskIO(MappedAddress address, std::uint32_t /*length*/) {
    const std::unique_lock guard(mappingLock_);
    for (auto it = mappings_.begin(); it != mappings_.end(); ++it) {
        if (it->address == address) {
            ::munmap(it->base, it->mappedLength);
            mappings_.erase(it);
            return;
        }
    }
}

const LinuxVeskIo::Mapping* LinuxVeskIo::FindMapping(MappedAddress address,
                                                     std::uint32_t size) const {
    if ((size != 1 && size != 4) || address % size != 0) {
        return nullptr; // one aligned access of the given width, or none
    }
    for (const Mapping& mapping : mappings_) {
        // The order of the tests keeps the unsigned subtractions from wrapping. With length 0x100
        // and size 4 the last offset accepted is 0xFC, so the access ends inside the window.
        if (address >= mapping.address && mapping.length >= size &&
            address - mapping.address <= mapping.length - size) {
            return &mapping;
        }
    }
    return nullptr;
}

void LinuxVeskIo::ReadMEM(MappedAddress address, std::uint32_t size, void* buffer) {
    // Shared: another thread cannot unmap the window while this access runs.
    const std::shared_lock guard(mappingLock_);
    if (FindMapping(address, size) == nullptr) {
        // A size other than 1 or 4 leaves the buffer untouched, so its contents must not be used
        // then.
        if (size == 1 || size == 4) {
            std::memset(buffer, 0xFF, size); // like a bus read that nothing answers
        }
        return;
    }
    if (size == 1) {
        // The volatile access makes one load of exactly this width, which matters for registers.
        // memcpy then fills the buffer, which need not be aligned.
        const std::uint8_t value = *reinterpret_cast<volatile const std::uint8_t*>(address);
        std::memcpy(buffer, &value, 1);
    } else {
        const std::uint32_t value = *reinterpret_cast<volatile const std::uint32_t*>(address);
        std::memcpy(buffer, &value, 4);
    }
}

void LinuxVeskIo::WriteMEM(MappedAddress address, std::uint32_t size, const void* buffer) {
    // Shared is enough, as the list is only read; accesses from several threads can run side by
    // side.
    const std::shared_lock guard(mappingLock_);
    if (FindMapping(address, size) == nullptr) {
        return;
    }
    if (size == 1) {
        std::uint8_t value = 0;
        std::memcpy(&value, buffer, 1);
        *reinterpret_cast<volatile std::uint8_t*>(address) = value;
    } else {
        // The value is put together first, so that the device sees a single 32-bit store and not
        // four byte stores.
        std::uint32_t value = 0;
        std::memcpy(&value, buffer, 4);
        *reinterpret_cast<volatile std::uint32_t*>(address) = value;
    }
}

} // namespace nimbrel::linux_platform
