#include "sim/Bench.h"

#include "platform/ProcessEnd.h"
#include "platform/Utf8Path.h"
#include "sim/BenchChips.h"
#include "sim/BenchImpl.h"
#include "sim/BenchParser.h"
#include "sim/FileGate.h"
#include "sim/FlashFile.h"
#include "sim/Location.h"
#include "sim/PowerUpVersion.h"

#include <cmath>
#include <fstream>

namespace nimbrel::sim {

namespace {

constexpr std::uintmax_t kMaxBenchFile = 16u << 20;

// Rounds to the nearest nanosecond instead of cutting off: 0.0006 us is 0.6 ns and becomes 1.
std::uint64_t LatencyNs(double us) {
    return static_cast<std::uint64_t>(std::llround(us * 1000));
}

// Three bytes of 0xFF or three of 0x00 count as a silent part; a mix such as FF 00 FF counts as an
// answer.
bool Answers(const std::array<std::uint8_t, 3>& id) {
    const bool ones = id[0] == 0xFF && id[1] == 0xFF && id[2] == 0xFF;
    const bool zeros = id[0] == 0 && id[1] == 0 && id[2] == 0;
    return !ones && !zeros;
}

// What a controller reports in 0xF0-0xF5 when its firmware version comes from its flash: the
// readout detects the part from its answers and reads that many bytes.
std::array<std::uint8_t, 6> PowerUpVersion(const SpiFlashModel* flash) {
    if (!flash) {
        return {};
    }
    auto id = flash->JedecAnswer();
    if (!Answers(id)) {
        id = flash->SignatureAnswer();
        if (!Answers(id)) {
            return {};
        }
    }
    const BenchChip* chip = FindBenchChipById(id);
    const std::uint32_t readLength = (chip ? chip->sizeKB : GenericChip(id).sizeKB) * 1024u;
    return FindFlashVersion(flash->Memory(), readLength);
}

} // namespace

Bench::Bench() : impl_(std::make_unique<Impl>()) {}

Bench::~Bench() {
    try {
        Persist();
    } catch (...) {
        // A destructor must not throw; the contents are lost only if the disk refuses them.
    }
}

std::unique_ptr<Bench> Bench::FromFile(const std::filesystem::path& file, std::string& error) {
    try {
        std::error_code ec;
        const auto status = std::filesystem::status(file, ec);
        if (ec || !std::filesystem::exists(status)) {
            error = Utf8FromPath(file) + ": file not found";
            return nullptr;
        }
        if (!std::filesystem::is_regular_file(status)) {
            error = Utf8FromPath(file) + ": not a regular file";
            return nullptr;
        }
        const auto size = std::filesystem::file_size(file, ec);
        if (ec || size > kMaxBenchFile) {
            error = Utf8FromPath(file) + ": cannot read (missing or larger than 16 MB)";
            return nullptr;
        }
        std::ifstream in(file, std::ios::binary);
        std::string text(static_cast<std::size_t>(size), '\0');
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        // A file that failed to open or shrank after its size was taken fails here. An empty file
        // passes with zero bytes and is left for the parser to judge.
        if (!in || in.gcount() != static_cast<std::streamsize>(text.size())) {
            error = Utf8FromPath(file) + ": cannot read";
            return nullptr;
        }
        return FromJson(text, file.parent_path(), error, Utf8FromPath(file));
    } catch (const std::exception& e) {
        error = Utf8FromPath(file) + ": " + e.what();
        return nullptr;
    }
}

std::unique_ptr<Bench> Bench::FromJson(std::string_view json, const std::filesystem::path& baseDir,
                                       std::string& error, std::string_view sourceName) {
    try {
        BenchSpec spec;
        if (!ParseBench(json, baseDir, std::string(sourceName), spec, error)) {
            return nullptr;
        }
        std::unique_ptr<Bench> bench(new Bench());
        Impl& m = *bench->impl_;
        m.costs.configReadNs = LatencyNs(spec.latency.configReadUs);
        m.costs.configWriteNs = LatencyNs(spec.latency.configWriteUs);
        m.costs.registerReadNs = LatencyNs(spec.latency.mmioReadUs);
        m.costs.registerWriteNs = LatencyNs(spec.latency.mmioWriteUs);
        m.journal = BenchJournal(spec.journal);
        m.deviceListFails = spec.deviceListFails;
        m.memory = spec.memory;
        m.exitWaitsForFile = spec.exitWaitsForFile;
        m.consoleFails = spec.consoleFails;
        m.byLocation.assign(65536, -1);

        const std::size_t count = spec.devices.size();
        m.functions.reserve(count);
        m.controllerOf.assign(count, -1);
        m.infos.reserve(count);
        m.contents.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            DeviceSpec& d = spec.devices[i];
            m.byLocation[(std::size_t{d.bus} << 8) | (std::size_t{d.device} << 3) | d.function] =
                static_cast<std::int32_t>(i);
            PciFunction function = BuildPciFunction(d);

            BenchDeviceInfo info;
            info.bus = d.bus;
            info.device = d.device;
            info.function = d.function;
            info.vendorId = d.vendorId;
            info.deviceId = d.deviceId;
            info.subsystemVendorId = d.subsystemVendorId;
            info.subsystemId = d.subsystemId;
            info.revision = d.revision;
            info.instanceId = d.instanceId.value_or(
                DefaultInstanceId(PciLocation{d.bus, d.device, d.function}, d.vendorId, d.deviceId,
                                  d.subsystemVendorId, d.subsystemId, d.revision));
            info.registryWriteFails = d.registryWriteFails;
            info.isController = IsOrvikController(d.vendorId, d.deviceId);

            if (info.isController) {
                BenchController c;
                c.device = i;
                c.mapFails = d.mapFails;
                if (d.flash) {
                    c.flash = std::make_unique<SpiFlashModel>(*d.flash);
                    m.contents[i] = d.flash->content;
                    m.contents[i].fileBytes.clear();
                    m.contents[i].fileBytes.shrink_to_fit();
                }
                c.engine = std::make_unique<SpiEngineModel>(d, c.flash.get());
                if (d.versionFromFlash) {
                    const auto version = PowerUpVersion(c.flash.get());
                    for (std::size_t k = 0; k < 8; ++k) {
                        function.config[0xF0 + k] = k < version.size() ? version[k] : 0;
                    }
                }
                m.controllerOf[i] = static_cast<std::int32_t>(m.controllers.size());
                m.controllers.push_back(std::move(c));
            } else if (d.versionFromFlash) {
                for (std::size_t k = 0; k < 8; ++k) {
                    function.config[0xF0 + k] = 0;
                }
            }
            m.functions.push_back(function);
            m.infos.push_back(std::move(info));
        }
        m.LinkFunctions();
        m.stateDir = spec.stateDir.empty() ? baseDir : spec.stateDir;
        if (spec.powerCutAfterTransfers) {
            Impl* impl = &m;
            m.powerCut = std::make_unique<PowerCut>(
                *spec.powerCutAfterTransfers,
                [impl](std::uint64_t transfers) { impl->CutPower(transfers); });
            for (BenchController& c : m.controllers) {
                c.engine->SetPowerCut(m.powerCut.get());
            }
        }
        return bench;
    } catch (const std::exception& e) {
        error = std::string(sourceName) + ": cannot build the bench: " + e.what();
        return nullptr;
    }
}

// Only the main timeline is counted, so accesses made by lanes show up after EndSideBySide has
// added them. With 1000 reads in all and 400 at the last reset, the answer is 600.
BusCounters Bench::Counters() const {
    const Impl& m = *impl_;
    const BusCounters& n = m.main.counts;
    return BusCounters{
        n.configReads - m.baseline.configReads, n.configWrites - m.baseline.configWrites,
        n.registerReads - m.baseline.registerReads, n.registerWrites - m.baseline.registerWrites};
}

// The totals are remembered and not zeroed, because the virtual clock and the stats line are
// worked out from them.
void Bench::ResetCounters() {
    impl_->baseline = impl_->main.counts;
}

std::size_t Bench::OpenMappings() const {
    return impl_->windows.OpenCount();
}

std::size_t Bench::OutstandingGrantRequests() const {
    std::size_t n = 0;
    for (const auto& c : impl_->controllers) {
        n += c.engine->RequestSet() ? 1 : 0;
    }
    return n;
}

std::size_t Bench::SelectedChips() const {
    std::size_t n = 0;
    for (const auto& c : impl_->controllers) {
        n += c.engine->ChipSelected() ? 1 : 0;
    }
    return n;
}

std::uint64_t Bench::BadAccesses() const {
    return impl_->main.badAccesses;
}

const std::vector<BenchDeviceInfo>& Bench::Devices() const {
    return impl_->infos;
}

std::optional<std::size_t> Bench::FindDevice(std::string_view location) const {
    const auto at = ParseLocation(location);
    if (!at) {
        return std::nullopt;
    }
    const std::int32_t i = impl_->byLocation[(std::size_t{at->bus} << 8) |
                                             (std::size_t{at->device} << 3) | at->function];
    if (i < 0) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(i);
}

bool Bench::HasFlash(std::size_t device) const {
    return impl_->FlashOf(device) != nullptr;
}

// The flash is marked dirty in advance, since writes through the reference cannot be noticed. A
// successful persist clears the mark, so call this again before changing the memory further.
std::vector<std::uint8_t>& Bench::FlashMemory(std::size_t device) {
    if (SpiFlashModel* flash = impl_->FlashOf(device)) {
        flash->SetDirty(true);
        return flash->Memory();
    }
    // One scratch vector serves every device without a flash; clearing it removes what an earlier
    // caller may have put there.
    impl_->noFlash.clear();
    return impl_->noFlash;
}

std::uint8_t Bench::FlashStatus(std::size_t device) const {
    const SpiFlashModel* flash = impl_->FlashOf(device);
    return flash ? flash->Status(impl_->main.NowNs(impl_->costs)) : 0xFF;
}

const std::vector<FlashCommand>& Bench::FlashCommands(std::size_t device) const {
    static const std::vector<FlashCommand> kNone;
    const SpiFlashModel* flash = impl_->FlashOf(device);
    return flash ? flash->Commands() : kNone;
}

const std::vector<std::string>& Bench::RefusedCommands(std::size_t device) const {
    static const std::vector<std::string> kNone;
    const SpiFlashModel* flash = impl_->FlashOf(device);
    return flash ? flash->Refused() : kNone;
}

void Bench::SetCommandLog(std::size_t device, bool on) {
    if (SpiFlashModel* flash = impl_->FlashOf(device)) {
        flash->SetCommandLog(on);
    }
}

void Bench::ClearFlashLogs(std::size_t device) {
    if (BenchController* c = impl_->ControllerOf(device)) {
        if (c->flash) {
            c->flash->ClearLogs();
        }
        c->engine->ClearWireLog();
    }
}

void Bench::SetWireLog(std::size_t device, bool on) {
    if (BenchController* c = impl_->ControllerOf(device)) {
        c->engine->SetWireLog(on);
    }
}

const std::vector<WireEvent>& Bench::WireLog(std::size_t device) const {
    static const std::vector<WireEvent> kNone;
    const BenchController* c = impl_->ControllerOf(device);
    return c ? c->engine->WireLog() : kNone;
}

// Looks straight into the table, so the bus counters and the clock do not move. An 8-bit offset
// cannot leave the 256 configuration bytes.
std::uint8_t Bench::ConfigByte(std::size_t device, std::uint8_t offset) const {
    if (device >= impl_->functions.size()) {
        return 0xFF;
    }
    return impl_->functions[device].config[offset];
}

const std::filesystem::path& Bench::StateDirectory() const {
    return impl_->stateDir;
}

std::uint64_t Bench::CountedTransfers() const {
    return impl_->powerCut ? impl_->powerCut->Transfers() : 0;
}

// Ending the process here skips the destructor's Persist, so the files are written first, dirty or
// not. Write problems are dropped, as nobody is left to ask for them.
void Bench::Impl::CutPower(std::uint64_t transfers) {
    if (fileWrites) {
        for (const BenchController& c : controllers) {
            const FlashContentSpec& content = contents[c.device];
            if (c.flash && content.persist) {
                std::string problem;
                WriteFlashFile(content.file, c.flash->Memory(), problem);
            }
        }
    }
    Journal("power-cut " + std::to_string(transfers));
    EndProcessAtOnce(137);
}

bool Bench::DeviceListFails() const {
    return impl_->deviceListFails;
}

bool Bench::ConsoleFails() const {
    return impl_->consoleFails;
}

const MemoryFaultSpec& Bench::MemoryFaults() const {
    return impl_->memory;
}

void Bench::WaitBeforeExit() const {
    WaitForFile(impl_->exitWaitsForFile);
}

void Bench::Journal(std::string_view line) {
    impl_->Journal(line);
}

void Bench::Impl::Journal(std::string_view line) {
    const std::lock_guard lock(fileMutex);
    if (!fileWrites) {
        return;
    }
    std::string problem;
    if (!journal.Append(line, problem)) {
        // Only the first failure's text is kept; three failed lines leave one text and a count of
        // 3.
        if (lostJournalLines++ == 0) {
            journalProblem = problem;
        }
    }
}

void Bench::Persist() {
    for (const auto& c : impl_->controllers) {
        impl_->PersistController(c);
    }
}

void Bench::Impl::PersistController(const BenchController& c) {
    if (!fileWrites) {
        return;
    }
    const FlashContentSpec& content = contents[c.device];
    if (!c.flash || !content.persist || !c.flash->Dirty()) {
        return;
    }
    std::string problem;
    // The file is written outside the lock, so a slow write holds up no other worker. The lock
    // below covers the shared fileProblems map.
    const bool written = WriteFlashFile(content.file, c.flash->Memory(), problem);
    const std::lock_guard lock(fileMutex);
    if (written) {
        // Success clears the mark and forgets an earlier problem; after a failure the flash stays
        // dirty, so the next persist tries again.
        c.flash->SetDirty(false);
        fileProblems.erase(c.device);
    } else {
        fileProblems[c.device] = problem;
    }
}

void Bench::SetFileWritesEnabled(bool on) {
    // Workers read this flag without a lock in PersistController, so set it while no side-by-side
    // work runs.
    impl_->fileWrites = on;
}

std::vector<std::string> Bench::FileProblems() const {
    const std::lock_guard lock(impl_->fileMutex);
    std::vector<std::string> problems;
    for (const auto& [device, problem] : impl_->fileProblems) {
        problems.push_back(problem);
    }
    if (impl_->lostJournalLines > 0) {
        problems.push_back(impl_->journalProblem + ": " + std::to_string(impl_->lostJournalLines) +
                           " line(s) lost");
    }
    return problems;
}

} // namespace nimbrel::sim
