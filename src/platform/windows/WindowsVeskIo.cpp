/*
 * Forwards calls for PCI configuration space and mapped memory to a library loaded at run time.
 * LoadVeskIODriver and UnloadVeskIODriver go through OpenLibrary, which makes a single attempt and
 * fills ops_ only when every operation was found. The other calls load nothing and test Loaded()
 * first, so one of those two has to come before them. A failed attempt leaves its reason in
 * loadProblem_; for a file of the wrong format, LoadFailure reads the PE header to name the
 * bitness.
 */
#include "platform/windows/WindowsVeskIo.h"

#include "platform/windows/FileHandle.h"
#include "platform/windows/ProgramFolder.h"
#include "platform/windows/WideText.h"

#include <cstring>
#include <string>
#include <windows.h>

namespace nimbrel::windows_platform {
namespace {

// The machine a PE file is built for (IMAGE_FILE_MACHINE_*), 0 when it is no PE file.
WORD PeMachine(const std::wstring& path) {
    FileHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) {
        return 0;
    }
    const auto readAt = [&](LONG offset, void* into, DWORD size) {
        DWORD got = 0;
        return ::SetFilePointer(file.Get(), offset, nullptr, FILE_BEGIN) !=
                   INVALID_SET_FILE_POINTER &&
               ::ReadFile(file.Get(), into, size, &got, nullptr) && got == size;
    };
    IMAGE_DOS_HEADER dos{};
    DWORD signature = 0;
    IMAGE_FILE_HEADER header{};
    // Each test guards the next: e_lfanew is used only once the DOS magic is confirmed, and must
    // be positive. With e_lfanew 128 the signature is read at 128 and the file header at 132.
    if (!readAt(0, &dos, sizeof dos) || dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew <= 0 ||
        !readAt(dos.e_lfanew, &signature, sizeof signature) || signature != IMAGE_NT_SIGNATURE ||
        !readAt(dos.e_lfanew + static_cast<LONG>(sizeof signature), &header, sizeof header)) {
        return 0;
    }
    return header.Machine;
}

// Why the library could not be loaded, and for a library of the other bitness which program
// takes it.
std::string LoadFailure(const std::wstring& libraryName, DWORD error) {
    const std::string name = WideToUtf8(libraryName);
    const std::string code = " (error " + std::to_string(error) + ")";
    if (error != ERROR_BAD_EXE_FORMAT) {
        return name + " was not found beside the program or in System32" + code;
    }
    // The file the loader took: a path as given, else the program's folder, then System32.
    const bool given = libraryName.find_first_of(L"\\/:") != std::wstring::npos;
    std::wstring path = given ? libraryName : InFolder(ProgramFolder(), libraryName);
    if (!given && ::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        wchar_t system[MAX_PATH] = {};
        const UINT got = ::GetSystemDirectoryW(system, MAX_PATH);
        // GetSystemDirectoryW returns the length on success, 0 on failure and the size it needs
        // when the buffer is too small, so both limits are tested. An empty path ends in the
        // default case below.
        path = got > 0 && got < MAX_PATH ? InFolder(std::wstring(system, got), libraryName)
                                         : std::wstring();
    }
    switch (path.empty() ? 0 : PeMachine(path)) {
    case IMAGE_FILE_MACHINE_I386:
        return name + " is a 32-bit library" + code +
               ": use the x86 program (NimbrelWin-x86) with it";
    case IMAGE_FILE_MACHINE_AMD64:
        return name + " is a 64-bit library" + code +
               ": use the x64 program (NimbrelWin-x64) with it";
    default:
        return name + " is not a library this program can load" + code;
    }
}

#if defined(_WIN64)
constexpr bool kX86 = false;
#else
constexpr bool kX86 = true;
#endif

// The first candidate the library exports wins, so the order ExportCandidates gives them in
// matters; null means none was found.
FARPROC FindExport(HMODULE module, const VeskExportName& name) {
    for (const std::string& candidate : ExportCandidates(name, kX86)) {
        if (FARPROC found = ::GetProcAddress(module, candidate.c_str())) {
            return found;
        }
    }
    return nullptr;
}

template <typename Fn>
bool Resolve(HMODULE module, const VeskExportName& name, Fn& slot, std::string& missing) {
    // GetProcAddress hands back a generic pointer; the real type is fixed in VeskIoExports.h.
    slot = reinterpret_cast<Fn>(reinterpret_cast<void*>(FindExport(module, name)));
    // Only the first absent operation is recorded. If both map and readMem are absent, the message
    // names map, and OpenLibrary needs no more than a non-empty text to give up.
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
    // Converted before the load, so that nothing comes between a failed load and the GetLastError
    // that explains it.
    const std::string name = WideToUtf8(libraryName_);
    // Only the program's folder and System32: a library planted in the current directory or
    // on PATH is never picked up.
    HMODULE module =
        ::LoadLibraryExW(libraryName_.c_str(), nullptr,
                         LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) {
        loadProblem_ = LoadFailure(libraryName_, ::GetLastError());
        return false;
    }
    // Filled in a local copy because Loaded() looks at ops_.load alone. Were a partial set stored
    // in ops_, Loaded() could be true while another pointer is still null, and the next call
    // through it would crash.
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
    // Start-up unloads before it loads, and the library is to see that first call too.
    if (OpenLibrary()) {
        ops_.unload();
    }
}

std::uint8_t WindowsVeskIo::PCI_Read_BYTE(std::uint32_t bus, std::uint32_t device,
                                          std::uint32_t function, std::uint32_t offset) {
    // Without the library each byte reads 0xFF, so four of them make 0xFFFFFFFF, which on PCI is
    // how an absent device reads.
    return Loaded() ? ops_.pciRead(bus, device, function, offset) : 0xFF;
}

void WindowsVeskIo::PCI_Write_Byte(std::uint32_t bus, std::uint32_t device, std::uint32_t function,
                                   std::uint32_t offset, std::uint32_t value) {
    if (Loaded()) {
        ops_.pciWrite(bus, device, function, offset, value);
    }
}

MappedAddress WindowsVeskIo::MapVeskIO(std::uint32_t physicalAddress, std::uint32_t length) {
    // 0 stands for no mapping when the library is not loaded.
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
        // Matches the all-ones answer of configuration space: a size of 4 gives 0xFFFFFFFF. For
        // sizes other than 1 and 4 the buffer is left as it was, so the caller's earlier contents
        // remain.
        std::memset(buffer, 0xFF, size);
    }
}

void WindowsVeskIo::WriteMEM(MappedAddress address, std::uint32_t size, const void* buffer) {
    if (Loaded()) {
        ops_.writeMem(address, size, buffer);
    }
}

} // namespace nimbrel::windows_platform
