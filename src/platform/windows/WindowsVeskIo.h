#pragma once
// The access library on Windows: the maker's veskiodll.dll, loaded by name from the
// program's own folder or System32 only (never the current directory or PATH), with its
// eight operations resolved by name (see VeskIoExports.h for the calling interface).
// Without the library or one of its operations nothing is reachable: configuration space
// reads all ones, so the scan finds no controller, and LoadProblem() says why.

#include "platform/VeskIo.h"
#include "platform/windows/VeskIoExports.h"

#include <string>

namespace nimbrel::windows_platform {

class WindowsVeskIo final : public VeskIo {
  public:
    explicit WindowsVeskIo(std::wstring libraryName = std::wstring(kVeskIoLibraryName))
        : libraryName_(std::move(libraryName)) {}
    ~WindowsVeskIo() override;
    WindowsVeskIo(const WindowsVeskIo&) = delete;
    WindowsVeskIo& operator=(const WindowsVeskIo&) = delete;

    // Loads the library on the first call; a library that cannot be used is not tried again.
    void LoadVeskIODriver() override;
    // Loads the library too, as the load does: the library's own unload is called even
    // before its first load (it is harmless there).
    void UnloadVeskIODriver() override;
    std::uint8_t PCI_Read_BYTE(std::uint32_t bus, std::uint32_t device, std::uint32_t function,
                               std::uint32_t offset) override;
    void PCI_Write_Byte(std::uint32_t bus, std::uint32_t device, std::uint32_t function,
                        std::uint32_t offset, std::uint32_t value) override;
    MappedAddress MapVeskIO(std::uint32_t physicalAddress, std::uint32_t length) override;
    void UnmapVeskIO(MappedAddress address, std::uint32_t length) override;
    void ReadMEM(MappedAddress address, std::uint32_t size, void* buffer) override;
    void WriteMEM(MappedAddress address, std::uint32_t size, const void* buffer) override;
    std::string LoadProblem() const override { return loadProblem_; }
    // Finds the library and its operations without calling any of them.
    std::string ProbeLoad() override {
        OpenLibrary();
        return loadProblem_;
    }

    bool Loaded() const { return ops_.load != nullptr; }

  private:
    struct Operations {
        LoadVeskIODriverFn load = nullptr;
        UnloadVeskIODriverFn unload = nullptr;
        PCI_Read_BYTEFn pciRead = nullptr;
        PCI_Write_ByteFn pciWrite = nullptr;
        MapVeskIOFn map = nullptr;
        UnmapVeskIOFn unmap = nullptr;
        ReadMEMFn readMem = nullptr;
        WriteMEMFn writeMem = nullptr;
    };

    bool OpenLibrary();

    std::wstring libraryName_;
    void* module_ = nullptr; // HMODULE
    bool tried_ = false;
    Operations ops_;
    std::string loadProblem_;
};

} // namespace nimbrel::windows_platform
