#include "app/EmptyMachine.h"

#include <cstring>

namespace nimbrel {

void EmptyMachine::ReadMEM(MappedAddress, std::uint32_t size, void* buffer) {
    // Nothing is ever mapped; a read that gets here sees an absent device.
    if (buffer != nullptr && (size == 1 || size == 4)) {
        std::memset(buffer, 0xFF, size);
    }
}

} // namespace nimbrel
