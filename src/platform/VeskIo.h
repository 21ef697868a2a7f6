#pragma once
// The hardware access library's eight operations. Real machines and the simulated
// bench each implement this; nothing above the backends knows which one runs.

#include "platform/AccessProblem.h"

#include <cstdint>
#include <string>
#include <vector>

namespace nimbrel {

class SideBySideWork;

// A mapped register window. Pointer-sized so a backend can hand out a real pointer;
// address arithmetic (window + register offset) must stay valid inside the 4096 bytes.
using MappedAddress = std::uintptr_t;

inline constexpr std::uint32_t kWindowLength = 4096;

class VeskIo {
  public:
    virtual ~VeskIo() = default;

    virtual void LoadVeskIODriver() = 0;
    virtual void UnloadVeskIODriver() = 0;

    // Only the low byte of bus, device, function, offset and value is used.
    virtual std::uint8_t PCI_Read_BYTE(std::uint32_t bus, std::uint32_t device,
                                       std::uint32_t function, std::uint32_t offset) = 0;
    virtual void PCI_Write_Byte(std::uint32_t bus, std::uint32_t device, std::uint32_t function,
                                std::uint32_t offset, std::uint32_t value) = 0;

    // Returns 0 on failure.
    virtual MappedAddress MapVeskIO(std::uint32_t physicalAddress, std::uint32_t length) = 0;
    virtual void UnmapVeskIO(MappedAddress address, std::uint32_t length) = 0;

    // size is 1 or 4: one access of that width.
    virtual void ReadMEM(MappedAddress address, std::uint32_t size, void* buffer) = 0;
    virtual void WriteMEM(MappedAddress address, std::uint32_t size, const void* buffer) = 0;

    // Why the last LoadVeskIODriver could not give hardware access; empty when it could.
    virtual std::string LoadProblem() const { return {}; }
    // Opens the access where that calls nothing in it (a library found and its operations
    // looked up), so that why it cannot be used is known before the first load; empty when
    // nothing is known to be wrong.
    virtual std::string ProbeLoad() { return LoadProblem(); }

    // What the machine refused since the backend was made (a locked-down kernel, missing
    // rights, a function gone), in the order met, each kind once per location. Safe to call
    // while other threads use the object.
    virtual std::vector<AccessProblem> AccessProblems() const { return {}; }

    // True when several threads may use this object at once, each on a different
    // controller. Callers that cannot rely on it keep to one thread.
    virtual bool ConcurrentUseSafe() const { return false; }

    // The side-by-side hooks of a backend that models time (platform/SideBySideWork.h); nullptr on
    // real machines.
    virtual SideBySideWork* SideBySide() { return nullptr; }
};

} // namespace nimbrel
