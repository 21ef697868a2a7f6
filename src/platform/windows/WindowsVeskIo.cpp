#include "platform/windows/WindowsVeskIo.h"

#include "platform/windows/WideText.h"

#include <cstring>
#include <string>
#include <windows.h>

namespace nimbrel::windows_platform {
namespace {

FARPROC FindExport(HMODULE module, const VeskExportName& name) {
    if (FARPROC found = ::GetProcAddress(module, std::string(name.plain).c_str())) {
        return found;
    }
#if defined(_WIN32) && !defined(_WIN64)
    return ::GetProcAddress(module, std::string(name.decorated).c_str());
#else
    return nullptr;
#endif
}

template <typename Fn>
bool Resolve(HMODULE module, const VeskExportName& name, Fn& slot, std::string& missing) {
    // GetProcAddress hands back a generic pointer; the real type is fixed in VeskIoExports.h.
    slot = reinterpret_cast<Fn>(reinterpret_cast<void*>(FindExport(module, name)));
    if (slot == nullptr && missing.empty()) {
        missing = std::string(name.plain);
    }
    return slot != nullptr;
}

} // namespace

WindowsVeskIo::~WindowsVeskIo() {
    if (module_ != nullptr) {
        ::FreeLibrary(static_cast<HMODULE>(module_));
    }
}

bool WindowsVeskIo::OpenLibrary() {
    if (tried_) {
        return Loaded();
    }
    tried_ = true;
    const std::string name = WideToUtf8(libraryName_);
    // Only the program's folder and System32: a library planted in the current directory or
    // on PATH is never picked up.
    HMODULE module =
        ::LoadLibraryExW(libraryName_.c_str(), nullptr,
                         LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) {
        loadProblem_ = name + " was not found beside the program or in System32 (error " +
                       std::to_string(::GetLastError()) + ")";
        return false;
    }
    Operations ops;
    std::string missing;
    Resolve(module, kLoadVeskIODriverName, ops.load, missing);
    Resolve(module, kUnloadVeskIODriverName, ops.unload, missing);
    Resolve(module, kPCI_Read_BYTEName, ops.pciRead, missing);
    Resolve(module, kPCI_Write_ByteName, ops.pciWrite, missing);
    Resolve(module, kMapVeskIOName, ops.map, missing);
    Resolve(module, kUnmapVeskIOName, ops.unmap, missing);
    Resolve(module, kReadMEMName, ops.readMem, missing);
    Resolve(module, kWriteMEMName, ops.writeMem, missing);
    if (!missing.empty()) {
        loadProblem_ = name + " has no operation " + missing;
        ::FreeLibrary(module);
        return false;
    }
    module_ = module;
    ops_ = ops;
    return true;
}

void WindowsVeskIo::LoadVeskIODriver() {
    if (OpenLibrary()) {
        ops_.load();
    }
}

void WindowsVeskIo::UnloadVeskIODriver() {
    if (Loaded()) {
        ops_.unload();
    }
}

std::uint8_t WindowsVeskIo::PCI_Read_BYTE(std::uint32_t bus, std::uint32_t device,
                                          std::uint32_t function, std::uint32_t offset) {
    return Loaded() ? ops_.pciRead(bus, device, function, offset) : 0xFF;
}

void WindowsVeskIo::PCI_Write_Byte(std::uint32_t bus, std::uint32_t device, std::uint32_t function,
                                   std::uint32_t offset, std::uint32_t value) {
    if (Loaded()) {
        ops_.pciWrite(bus, device, function, offset, value);
    }
}

MappedAddress WindowsVeskIo::MapVeskIO(std::uint32_t physicalAddress, std::uint32_t length) {
    return Loaded() ? ops_.map(physicalAddress, length) : 0;
}

void WindowsVeskIo::UnmapVeskIO(MappedAddress address, std::uint32_t length) {
    if (Loaded()) {
        ops_.unmap(address, length);
    }
}

void WindowsVeskIo::ReadMEM(MappedAddress address, std::uint32_t size, void* buffer) {
    if (Loaded()) {
        ops_.readMem(address, size, buffer);
    } else if (buffer != nullptr && (size == 1 || size == 4)) {
        std::memset(buffer, 0xFF, size);
    }
}

void WindowsVeskIo::WriteMEM(MappedAddress address, std::uint32_t size, const void* buffer) {
    if (Loaded()) {
        ops_.writeMem(address, size, buffer);
    }
}

} // namespace nimbrel::windows_platform
