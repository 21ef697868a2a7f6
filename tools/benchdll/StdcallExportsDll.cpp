// A 32-bit veskiodll.dll as GCC builds one: the eight operations exported with GCC's stdcall
// names ("PCI_Read_BYTE@16"). Tests read its export table and check that a 64-bit program
// names it as a 32-bit library. It reaches no hardware; never shipped.
#include "platform/windows/VeskIoExports.h"

#include <type_traits>

using namespace nimbrel::windows_platform;

#define VESK_EXPORT extern "C" __declspec(dllexport)

VESK_EXPORT int __stdcall LoadVeskIODriver() {
    return 1;
}
VESK_EXPORT int __stdcall UnloadVeskIODriver() {
    return 1;
}
VESK_EXPORT std::uint8_t __stdcall PCI_Read_BYTE(std::uint32_t, std::uint32_t, std::uint32_t,
                                                 std::uint32_t) {
    return 0xFF;
}
VESK_EXPORT void __stdcall PCI_Write_Byte(std::uint32_t, std::uint32_t, std::uint32_t,
                                          std::uint32_t, std::uint32_t) {}
VESK_EXPORT VeskAddress __stdcall MapVeskIO(std::uint32_t, std::uint32_t) {
    return 0;
}
VESK_EXPORT void __stdcall UnmapVeskIO(VeskAddress, std::uint32_t) {}
VESK_EXPORT void __stdcall ReadMEM(VeskAddress, std::uint32_t, void*) {}
VESK_EXPORT void __stdcall WriteMEM(VeskAddress, std::uint32_t, const void*) {}

static_assert(std::is_same_v<decltype(&PCI_Read_BYTE), PCI_Read_BYTEFn>);
static_assert(std::is_same_v<decltype(&WriteMEM), WriteMEMFn>);
