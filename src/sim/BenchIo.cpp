// The bench's bus: configuration space, register windows and the virtual clock. Every call
// here runs millions of times per flash update, so it decodes by table and arithmetic only.

#include "sim/BenchImpl.h"

#include <cstring>

namespace nimbrel::sim {

namespace {

constexpr std::uint64_t kWindowOffset = 0x1000;
constexpr std::uint32_t kBarMask = 0xFFFFFFF1;

bool ValidWidth(std::uint32_t size) {
    return size == 1 || size == 2 || size == 4;
}

} // namespace

void Bench::LoadVeskIODriver() {}

void Bench::UnloadVeskIODriver() {
    Persist();
    const Impl& m = *impl_;
    Journal("stats " + std::to_string(m.total.configReads) + " " +
            std::to_string(m.total.configWrites) + " " + std::to_string(m.total.registerReads) +
            " " + std::to_string(m.total.registerWrites) + " " + std::to_string(m.busNs / 1000000));
}

std::uint8_t Bench::PCI_Read_BYTE(std::uint32_t bus, std::uint32_t device, std::uint32_t function,
                                  std::uint32_t offset) {
    Impl& m = *impl_;
    ++m.total.configReads;
    m.nowNs += m.configReadNs;
    m.busNs += m.configReadNs;
    const std::int32_t i = m.FunctionAt(bus, device, function);
    if (i < 0) {
        return 0xFF;
    }
    return m.functions[static_cast<std::size_t>(i)].config[offset & 0xFF];
}

void Bench::PCI_Write_Byte(std::uint32_t bus, std::uint32_t device, std::uint32_t function,
                           std::uint32_t offset, std::uint32_t value) {
    Impl& m = *impl_;
    ++m.total.configWrites;
    m.nowNs += m.configWriteNs;
    m.busNs += m.configWriteNs;
    const std::int32_t i = m.FunctionAt(bus, device, function);
    if (i < 0) {
        return;
    }
    WriteConfigByte(m.functions[static_cast<std::size_t>(i)], static_cast<std::uint8_t>(offset),
                    static_cast<std::uint8_t>(value));
}

MappedAddress Bench::MapVeskIO(std::uint32_t physicalAddress, std::uint32_t length) {
    Impl& m = *impl_;
    if (length != kWindowLength) {
        return 0;
    }
    for (std::size_t c = 0; c < m.controllers.size(); ++c) {
        BenchController& controller = m.controllers[c];
        const std::uint32_t base = m.functions[controller.device].Bar0() & kBarMask;
        if (base == 0 || std::uint64_t{base} + kWindowOffset != physicalAddress) {
            continue;
        }
        if (controller.mapFails) {
            return 0;
        }
        return m.windows.Open(static_cast<std::uint32_t>(c));
    }
    return 0;
}

void Bench::UnmapVeskIO(MappedAddress address, std::uint32_t length) {
    Impl& m = *impl_;
    if (length != kWindowLength || !m.windows.Close(address)) {
        ++m.badAccesses;
    }
}

void Bench::ReadMEM(MappedAddress address, std::uint32_t size, void* buffer) {
    Impl& m = *impl_;
    ++m.total.registerReads;
    m.nowNs += m.mmioReadNs;
    m.busNs += m.mmioReadNs;
    if (!ValidWidth(size) || buffer == nullptr) {
        ++m.badAccesses;
        return;
    }
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::uint32_t offset = 0;
    const std::int32_t c = m.windows.Decode(address, offset);
    if (c < 0 || offset + size > kWindowLength) {
        ++m.badAccesses;
        std::memset(out, 0xFF, size);
        return;
    }
    BenchController& controller = m.controllers[static_cast<std::size_t>(c)];
    if (!m.functions[controller.device].Decoding()) {
        std::memset(out, 0xFF, size); // a device out of D0 or with decoding off does not answer
        return;
    }
    for (std::uint32_t k = 0; k < size; ++k) {
        out[k] = controller.engine->Read(offset + k, m.nowNs);
    }
}

void Bench::WriteMEM(MappedAddress address, std::uint32_t size, const void* buffer) {
    Impl& m = *impl_;
    ++m.total.registerWrites;
    m.nowNs += m.mmioWriteNs;
    m.busNs += m.mmioWriteNs;
    if (!ValidWidth(size) || buffer == nullptr) {
        ++m.badAccesses;
        return;
    }
    std::uint32_t offset = 0;
    const std::int32_t c = m.windows.Decode(address, offset);
    if (c < 0 || offset + size > kWindowLength) {
        ++m.badAccesses;
        return;
    }
    BenchController& controller = m.controllers[static_cast<std::size_t>(c)];
    if (!m.functions[controller.device].Decoding()) {
        return;
    }
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    for (std::uint32_t k = 0; k < size; ++k) {
        controller.engine->Write(offset + k, in[k], m.nowNs);
    }
}

std::uint64_t Bench::NowMs() {
    return impl_->nowNs / 1000000;
}

std::uint64_t Bench::NowUs() const {
    return impl_->nowNs / 1000;
}

void Bench::PauseMs(std::uint32_t ms) {
    impl_->nowNs += std::uint64_t{ms} * 1000000;
    Journal("pause " + std::to_string(ms));
}

} // namespace nimbrel::sim
