#pragma once
// A machine seen through another object: everything goes to the inner one unless a test's
// subclass changes it.

#include "platform/SideBySideWork.h"
#include "platform/VeskIo.h"

#include <cstdint>
#include <string>
#include <vector>

namespace nimbrel::test {

class ForwardingIo : public VeskIo, public SideBySideWork {
  public:
    explicit ForwardingIo(VeskIo& inner) : inner_(inner) {}
    void LoadVeskIODriver() override { inner_.LoadVeskIODriver(); }
    void UnloadVeskIODriver() override { inner_.UnloadVeskIODriver(); }
    std::uint8_t PCI_Read_BYTE(std::uint32_t b, std::uint32_t d, std::uint32_t f,
                               std::uint32_t o) override {
        return inner_.PCI_Read_BYTE(b, d, f, o);
    }
    void PCI_Write_Byte(std::uint32_t b, std::uint32_t d, std::uint32_t f, std::uint32_t o,
                        std::uint32_t v) override {
        inner_.PCI_Write_Byte(b, d, f, o, v);
    }
    MappedAddress MapVeskIO(std::uint32_t a, std::uint32_t l) override {
        return inner_.MapVeskIO(a, l);
    }
    void UnmapVeskIO(MappedAddress a, std::uint32_t l) override { inner_.UnmapVeskIO(a, l); }
    void ReadMEM(MappedAddress a, std::uint32_t s, void* b) override { inner_.ReadMEM(a, s, b); }
    void WriteMEM(MappedAddress a, std::uint32_t s, const void* b) override {
        inner_.WriteMEM(a, s, b);
    }
    std::string LoadProblem() const override { return inner_.LoadProblem(); }
    std::vector<AccessProblem> AccessProblems() const override { return inner_.AccessProblems(); }
    bool ConcurrentUseSafe() const override { return inner_.ConcurrentUseSafe(); }
    // Side by side where the inner machine works so.
    SideBySideWork* SideBySide() override { return inner_.SideBySide() ? this : nullptr; }
    void BeginSideBySide(std::size_t workers) override {
        inner_.SideBySide()->BeginSideBySide(workers);
    }
    WorkerAccess SideBySideWorker(std::size_t worker) override {
        return inner_.SideBySide()->SideBySideWorker(worker);
    }
    void SideBySideItem(std::size_t worker, std::size_t item) override {
        inner_.SideBySide()->SideBySideItem(worker, item);
    }
    void EndSideBySide() override { inner_.SideBySide()->EndSideBySide(); }

  protected:
    VeskIo& inner_;
};

// The same machine behind an access library that must be called one call at a time.
class OneAtATimeIo final : public ForwardingIo {
  public:
    using ForwardingIo::ForwardingIo;
    // Only the answer differs: the side-by-side calls are still forwarded if a caller makes them
    // anyway.
    bool ConcurrentUseSafe() const override { return false; }
};

} // namespace nimbrel::test
