// The bench's bus: configuration space, register windows and the virtual clock. Every call
// here runs millions of times per flash update, so it decodes by table and arithmetic only and
// an access just counts itself on its timeline.

#include "sim/BenchImpl.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>

namespace nimbrel::sim {

namespace {

constexpr std::uint64_t kWindowOffset = 0x1000;
constexpr std::uint32_t kBarMask = 0xFFFFFFF1;

bool ValidWidth(std::uint32_t size) {
    return size == 1 || size == 2 || size == 4;
}

} // namespace

// The bus operations, shared by the bench itself and its side-by-side lanes.
std::uint8_t Bench::Impl::ConfigRead(BenchTimeline& t, std::uint32_t bus, std::uint32_t device,
                                     std::uint32_t function, std::uint32_t offset) {
    // Counted before the location is checked: an access to an absent device costs bus time too.
    ++t.counts.configReads;
    if (((device & 0xFF) > 31) | ((function & 0xFF) > 7)) {
        return 0xFF;
    }
    // Empty locations point at a row of 0xFF, so no test for an absent device is needed. The
    // offset wraps at 256: 0x1F0 reads byte 0xF0.
    return configAt[((bus & 0xFF) << 8) | ((device & 0x1F) << 3) | (function & 0x07)]
                   [offset & 0xFF];
}

void Bench::Impl::ConfigWrite(BenchTimeline& t, std::uint32_t bus, std::uint32_t device,
                              std::uint32_t function, std::uint32_t offset, std::uint32_t value) {
    ++t.counts.configWrites;
    const std::int32_t i = FunctionAt(bus, device, function);
    if (i < 0) {
        return;
    }
    // Offset and value keep their low byte only, so offset 0x104 with value 0x1FF is passed on as
    // 0xFF for 0x04.
    WriteConfigByte(functions[static_cast<std::size_t>(i)], static_cast<std::uint8_t>(offset),
                    static_cast<std::uint8_t>(value));
}

// Returns 0 whenever nothing can be mapped. BAR0 is read afresh on each call, since a
// configuration write may have moved it; the length must be exactly kWindowLength.
MappedAddress Bench::Impl::Map(std::uint32_t physicalAddress, std::uint32_t length) {
    if (length != kWindowLength) {
        return 0;
    }
    for (std::size_t c = 0; c < controllers.size(); ++c) {
        BenchController& controller = controllers[c];
        const std::uint32_t base = functions[controller.device].Bar0() & kBarMask;
        // The sum is made in 64 bits so it cannot wrap: a base of 0xFFFFF000 gives 0x100000000,
        // which matches no 32-bit address, where a 32-bit sum would match 0. A base of 0xF7C00000
        // answers at 0xF7C01000, and an unset BAR of 0 matches nothing.
        if (base == 0 || std::uint64_t{base} + kWindowOffset != physicalAddress) {
            continue;
        }
        if (controller.mapFails) {
            return 0;
        }
        return windows.Open(static_cast<std::uint32_t>(c));
    }
    return 0;
}

void Bench::Impl::Unmap(BenchTimeline& t, MappedAddress address, std::uint32_t length) {
    std::uint32_t offset = 0;
    // The controller must be looked up before Close, which ends the handle's meaning.
    const std::int32_t c = windows.Decode(address, offset);
    // A wrong length is refused before Close is tried, so the window stays open; closing the same
    // window twice counts as bad.
    if (length != kWindowLength || !windows.Close(address)) {
        ++t.badAccesses;
        return;
    }
    // An operation on the controller has ended: its persisted flash goes to its file now, so
    // the files never lag behind what a finished controller holds, whatever ends the process.
    if (c >= 0) {
        PersistController(controllers[static_cast<std::size_t>(c)]);
    }
}

// The controller answering at address, or null (then the access is counted as bad).
BenchController* Bench::Impl::DecodeWindow(BenchTimeline& t, MappedAddress address,
                                           std::uint32_t size, const void* buffer,
                                           std::uint32_t& offset) {
    if (!ValidWidth(size) || buffer == nullptr) {
        ++t.badAccesses;
        return nullptr;
    }
    const std::int32_t c = windows.Decode(address, offset);
    // The whole access must lie inside the window: 4 bytes starting 2 before its end are refused,
    // though the first byte is inside.
    if (c < 0 || offset + size > kWindowLength) {
        ++t.badAccesses;
        return nullptr;
    }
    // Runs only when the timeline moves on to a different controller; further accesses to the same
    // one skip it.
    if (c != t.controller) {
        t.TakeUp(c, costs);
    }
    return &controllers[static_cast<std::size_t>(c)];
}

void Bench::Impl::RegisterRead(BenchTimeline& t, MappedAddress address, std::uint32_t size,
                               void* buffer) {
    std::uint32_t offset = 0;
    BenchController* controller = DecodeWindow(t, address, size, buffer, offset);
    ++t.counts.registerReads; // after a take-up, which starts before this access
    auto* out = static_cast<std::uint8_t*>(buffer);
    // A device out of D0 or with decoding off does not answer, like no device at all.
    if (controller == nullptr || !controller->function->Decoding()) {
        // A null controller may also mean a null buffer or a width such as 3, and then nothing is
        // written.
        if (out != nullptr && ValidWidth(size)) {
            std::memset(out, 0xFF, size);
        }
        return;
    }
    // Bytes go out in address order, so a 4-byte read at 0x10 puts registers 0x10 to 0x13 into
    // out[0] to out[3].
    for (std::uint32_t k = 0; k < size; ++k) {
        out[k] = controller->engine->Read(offset + k);
    }
}

void Bench::Impl::RegisterWrite(BenchTimeline& t, MappedAddress address, std::uint32_t size,
                                const void* buffer) {
    std::uint32_t offset = 0;
    BenchController* controller = DecodeWindow(t, address, size, buffer, offset);
    ++t.counts.registerWrites;
    if (controller == nullptr || !controller->function->Decoding()) {
        return;
    }
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    // Taken after the count above, so the time includes this write itself, and taken once, so all
    // bytes of one access share it.
    const std::uint64_t nowNs = t.NowNs(costs);
    for (std::uint32_t k = 0; k < size; ++k) {
        controller->engine->Write(offset + k, in[k], nowNs);
    }
}

void Bench::LoadVeskIODriver() {}

void Bench::UnloadVeskIODriver() {
    Persist();
    const Impl& m = *impl_;
    const BusCounters& n = m.main.counts;
    // The totals run from the load and ignore ResetCounters. The last figure is bus time in whole
    // milliseconds: 2,500,000 ns prints as 2.
    Journal("stats " + std::to_string(n.configReads) + " " + std::to_string(n.configWrites) + " " +
            std::to_string(n.registerReads) + " " + std::to_string(n.registerWrites) + " " +
            std::to_string(m.main.BusNs(m.costs) / 1000000));
}

std::uint8_t Bench::PCI_Read_BYTE(std::uint32_t bus, std::uint32_t device, std::uint32_t function,
                                  std::uint32_t offset) {
    return impl_->ConfigRead(impl_->main, bus, device, function, offset);
}

void Bench::PCI_Write_Byte(std::uint32_t bus, std::uint32_t device, std::uint32_t function,
                           std::uint32_t offset, std::uint32_t value) {
    impl_->ConfigWrite(impl_->main, bus, device, function, offset, value);
}

MappedAddress Bench::MapVeskIO(std::uint32_t physicalAddress, std::uint32_t length) {
    return impl_->Map(physicalAddress, length);
}

void Bench::UnmapVeskIO(MappedAddress address, std::uint32_t length) {
    impl_->Unmap(impl_->main, address, length);
}

void Bench::ReadMEM(MappedAddress address, std::uint32_t size, void* buffer) {
    impl_->RegisterRead(impl_->main, address, size, buffer);
}

void Bench::WriteMEM(MappedAddress address, std::uint32_t size, const void* buffer) {
    impl_->RegisterWrite(impl_->main, address, size, buffer);
}

// Both divisions cut off: 1,999,999 ns is 1999 us and 1 ms.
std::uint64_t Bench::NowMs() {
    return NowUs() / 1000;
}

std::uint64_t Bench::NowUs() const {
    return impl_->main.NowNs(impl_->costs) / 1000;
}

void Bench::PauseMs(std::uint32_t ms) {
    // No thread sleeps; only virtual time moves. Widening comes before the multiplication because
    // 5000 ms is already 5,000,000,000 ns, more than 32 bits hold.
    impl_->main.pausedNs += std::uint64_t{ms} * 1000000;
    Journal("pause " + std::to_string(ms));
}

// All lanes start at the same instant. Clearing the old ones ends the pointers that
// SideBySideWorker gave out before.
void Bench::BeginSideBySide(std::size_t workers) {
    Impl& m = *impl_;
    m.lanes.clear();
    m.lanesTakenUp = 0;
    m.sideBySideStarter = std::this_thread::get_id();
    m.itemsOnStarter = 0;
    const std::uint64_t startNs = m.main.NowNs(m.costs);
    for (std::size_t k = 0; k < workers; ++k) {
        m.lanes.push_back(std::make_unique<Lane>(m, startNs));
    }
}

WorkerAccess Bench::SideBySideWorker(std::size_t worker) {
    Impl& m = *impl_;
    if (worker >= m.lanes.size()) {
        return {};
    }
    // This keeps the highest lane asked for plus one: asking for worker 2 alone gives 3.
    m.lanesTakenUp = std::max(m.lanesTakenUp, worker + 1);
    return WorkerAccess{m.lanes[worker].get(), m.lanes[worker].get()};
}

void Bench::SideBySideItem(std::size_t worker, std::size_t item) {
    Impl& m = *impl_;
    if (worker < m.lanes.size()) {
        m.lanes[worker]->StartItem(item);
        if (std::this_thread::get_id() == m.sideBySideStarter) {
            ++m.itemsOnStarter;
        }
    }
}

// Call this when the workers have stopped, because it reads and then destroys their lanes without
// a lock.
void Bench::EndSideBySide() {
    Impl& m = *impl_;
    std::vector<std::pair<std::size_t, BenchTimeline>> items;
    for (const auto& lane : m.lanes) {
        for (auto& done : lane->Finish()) {
            items.push_back(std::move(done));
        }
    }
    // Work outside any item carries SIZE_MAX and sorts last; a stable sort keeps such entries in
    // lane order.
    std::stable_sort(items.begin(), items.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // The items go, in their planned order, each to the line free earliest: a model of the
    // machine that does not depend on which thread really took which item.
    std::vector<std::uint64_t> lines(std::max<std::size_t>(m.lanes.size(), 1), 0);
    BenchTimeline& main = m.main;
    std::uint64_t configNs = 0, busNs = 0;
    // With two lines, items of 5, 3 and 4 ms give 5 on the first and 3 + 4 = 7 on the second, so
    // the longest is 7.
    for (const auto& [item, t] : items) {
        (void)item;
        *std::min_element(lines.begin(), lines.end()) += t.NowNs(m.costs) - t.startNs;
        configNs += t.ConfigNs(m.costs);
        busNs += t.BusNs(m.costs);
        main.counts.configReads += t.counts.configReads;
        main.counts.configWrites += t.counts.configWrites;
        main.counts.registerReads += t.counts.registerReads;
        main.counts.registerWrites += t.counts.registerWrites;
        main.badAccesses += t.badAccesses;
    }
    // The configuration path is one for the whole machine; everything else overlaps.
    main.overlapNs += busNs;
    main.sideBySideNs += std::max(configNs, *std::max_element(lines.begin(), lines.end()));
    // Fewer workers than announced, or the starting thread on a lane of its own: the program
    // did without threads it could not start.
    if (m.lanesTakenUp < m.lanes.size() || m.itemsOnStarter > 0) {
        Journal("side-by-side " + std::to_string(m.lanesTakenUp) + " of " +
                std::to_string(m.lanes.size()) + " workers, " +
                std::to_string(m.itemsOnStarter.load()) + " items on the starting thread");
    }
    m.lanes.clear();
}

// Files the previous item and starts again from startNs_, so the lane's clock jumps back and times
// read in different items cannot be compared.
void Bench::Lane::StartItem(std::size_t item) {
    if (item_) {
        done_.emplace_back(*item_, timeline_);
    }
    timeline_ = BenchTimeline{};
    timeline_.startNs = startNs_;
    item_ = item;
}

std::vector<std::pair<std::size_t, BenchTimeline>> Bench::Lane::Finish() {
    if (item_) {
        done_.emplace_back(*item_, timeline_);
    } else if (timeline_.NowNs(m_.costs) != timeline_.startNs) {
        // A lane that was given no item is reported only if its clock moved.
        done_.emplace_back(SIZE_MAX, timeline_);
    }
    item_.reset();
    timeline_ = BenchTimeline{};
    std::vector<std::pair<std::size_t, BenchTimeline>> done;
    done.swap(done_);
    return done;
}

std::uint8_t Bench::Lane::PCI_Read_BYTE(std::uint32_t bus, std::uint32_t device,
                                        std::uint32_t function, std::uint32_t offset) {
    return m_.ConfigRead(timeline_, bus, device, function, offset);
}

void Bench::Lane::PCI_Write_Byte(std::uint32_t bus, std::uint32_t device, std::uint32_t function,
                                 std::uint32_t offset, std::uint32_t value) {
    m_.ConfigWrite(timeline_, bus, device, function, offset, value);
}

MappedAddress Bench::Lane::MapVeskIO(std::uint32_t physicalAddress, std::uint32_t length) {
    // Windows belong to the bench, so one opened by a lane shows in OpenMappings, and opening it
    // costs the lane's timeline nothing.
    return m_.Map(physicalAddress, length);
}

void Bench::Lane::UnmapVeskIO(MappedAddress address, std::uint32_t length) {
    m_.Unmap(timeline_, address, length);
}

void Bench::Lane::ReadMEM(MappedAddress address, std::uint32_t size, void* buffer) {
    m_.RegisterRead(timeline_, address, size, buffer);
}

void Bench::Lane::WriteMEM(MappedAddress address, std::uint32_t size, const void* buffer) {
    m_.RegisterWrite(timeline_, address, size, buffer);
}

std::uint64_t Bench::Lane::NowMs() {
    return timeline_.NowNs(m_.costs) / 1000000;
}

void Bench::Lane::PauseMs(std::uint32_t ms) {
    timeline_.pausedNs += std::uint64_t{ms} * 1000000;
    // The journal is shared, so lines from several lanes mix in the order they take the lock.
    m_.Journal("pause " + std::to_string(ms));
}

} // namespace nimbrel::sim
