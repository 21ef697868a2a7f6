#pragma once
// The access library's exports as this program calls them. The library's maker gives no
// declarations, so the program fixes them here:
// - every operation is __stdcall (the Windows export convention; on x64 the only one);
// - every argument is a 32-bit slot: bus, device, function, offset, value, size, length and
//   the physical address are 32-bit unsigned; only the low byte of the PCI values counts;
// - a mapped address is pointer-sized (32 bits in the x86 build, 64 bits in the x64 build),
//   as is the caller's buffer pointer;
// - LoadVeskIODriver and UnloadVeskIODriver return an int that is ignored;
// - names are looked up plain ("PCI_Read_BYTE") and, in the x86 build, also with the
//   stdcall decorations: "_PCI_Read_BYTE@16" (the byte count of the arguments) and, as GCC
//   exports them, "PCI_Read_BYTE@16".

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#if !defined(_WIN32)
#error "Windows only"
#endif

namespace nimbrel::windows_platform {

using VeskAddress = std::uintptr_t;

using LoadVeskIODriverFn = int(__stdcall*)();
using UnloadVeskIODriverFn = int(__stdcall*)();
using PCI_Read_BYTEFn = std::uint8_t(__stdcall*)(std::uint32_t bus, std::uint32_t device,
                                                 std::uint32_t function, std::uint32_t offset);
using PCI_Write_ByteFn = void(__stdcall*)(std::uint32_t bus, std::uint32_t device,
                                          std::uint32_t function, std::uint32_t offset,
                                          std::uint32_t value);
using MapVeskIOFn = VeskAddress(__stdcall*)(std::uint32_t physicalAddress, std::uint32_t length);
using UnmapVeskIOFn = void(__stdcall*)(VeskAddress address, std::uint32_t length);
using ReadMEMFn = void(__stdcall*)(VeskAddress address, std::uint32_t size, void* buffer);
using WriteMEMFn = void(__stdcall*)(VeskAddress address, std::uint32_t size, const void* buffer);

// One export: its plain name and the decorated x86 name.
struct VeskExportName {
    std::string_view plain;
    std::string_view decorated;
};

inline constexpr VeskExportName kLoadVeskIODriverName{"LoadVeskIODriver", "_LoadVeskIODriver@0"};
inline constexpr VeskExportName kUnloadVeskIODriverName{"UnloadVeskIODriver",
                                                        "_UnloadVeskIODriver@0"};
inline constexpr VeskExportName kPCI_Read_BYTEName{"PCI_Read_BYTE", "_PCI_Read_BYTE@16"};
inline constexpr VeskExportName kPCI_Write_ByteName{"PCI_Write_Byte", "_PCI_Write_Byte@20"};
inline constexpr VeskExportName kMapVeskIOName{"MapVeskIO", "_MapVeskIO@8"};
inline constexpr VeskExportName kUnmapVeskIOName{"UnmapVeskIO", "_UnmapVeskIO@8"};
inline constexpr VeskExportName kReadMEMName{"ReadMEM", "_ReadMEM@12"};
inline constexpr VeskExportName kWriteMEMName{"WriteMEM", "_WriteMEM@12"};

// The names one export is looked up by, in this order.
inline std::vector<std::string> ExportCandidates(const VeskExportName& name, bool x86) {
    std::vector<std::string> names{std::string(name.plain)};
    if (x86) {
        names.emplace_back(name.decorated);
        names.emplace_back(name.decorated.substr(1)); // without the leading underscore
    }
    return names;
}

inline constexpr std::wstring_view kVeskIoLibraryName = L"veskiodll.dll";

} // namespace nimbrel::windows_platform
