#pragma once
// A machine that counts the window mappings and unmappings made through it and can throw from
// a chosen register access, so tests can follow every way out of an access cycle.

#include "support/ForwardingIo.h"

#include <cstdint>
#include <stdexcept>

namespace nimbrel::test {

struct BrokenOff : std::runtime_error {
    BrokenOff() : std::runtime_error("the access library broke off") {}
};

class AccessCountingIo final : public ForwardingIo {
  public:
    using ForwardingIo::ForwardingIo;

    MappedAddress MapVeskIO(std::uint32_t a, std::uint32_t l) override {
        ++maps;
        return inner_.MapVeskIO(a, l);
    }
    void UnmapVeskIO(MappedAddress a, std::uint32_t l) override {
        ++unmaps;
        inner_.UnmapVeskIO(a, l);
    }
    void ReadMEM(MappedAddress a, std::uint32_t s, void* b) override {
        Count();
        inner_.ReadMEM(a, s, b);
    }
    void WriteMEM(MappedAddress a, std::uint32_t s, const void* b) override {
        Count();
        inner_.WriteMEM(a, s, b);
    }

    // The n-th register access from now on (1: the next one) throws BrokenOff, once.
    void ThrowAtRegisterAccess(std::uint64_t n) { throwAt_ = registerAccesses + n; }

    std::uint64_t maps = 0;
    std::uint64_t unmaps = 0;
    std::uint64_t registerAccesses = 0;

  private:
    void Count() {
        if (++registerAccesses == throwAt_) {
            throwAt_ = 0;
            throw BrokenOff();
        }
    }
    std::uint64_t throwAt_ = 0;
};

} // namespace nimbrel::test
