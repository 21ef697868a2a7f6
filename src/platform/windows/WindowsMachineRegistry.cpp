/*
 * Creates keys and reads DWORD values under HKEY_LOCAL_MACHINE. Both operations first normalize
 * the path and refuse one that comes out empty. Creating hands the caller an object that owns the
 * open key, through which values are set and flushed until its destruction closes the handle.
 * Reading needs no such object, as it goes by path each time.
 */
#include "platform/windows/WindowsMachineRegistry.h"

#include "platform/windows/WideText.h"

#include <windows.h>

namespace nimbrel::windows_platform {
namespace {

class WindowsRegistryKey final : public RegistryKey {
  public:
    // Takes ownership of an already open key; the destructor closes it, so nothing else may.
    explicit WindowsRegistryKey(HKEY key) : key_(key) {}
    ~WindowsRegistryKey() override { ::RegCloseKey(key_); }
    WindowsRegistryKey(const WindowsRegistryKey&) = delete;
    WindowsRegistryKey& operator=(const WindowsRegistryKey&) = delete;

    bool SetDword(std::string_view valueName, std::uint32_t data) override {
        const std::wstring name = Utf8ToWide(valueName);
        const DWORD value = data;
        return ::RegSetValueExW(key_, name.c_str(), 0, REG_DWORD,
                                reinterpret_cast<const BYTE*>(&value),
                                sizeof value) == ERROR_SUCCESS;
    }

    // RegFlushKey returns only once the key's changes are on disk; its result is dropped, so
    // callers learn nothing of a failure.
    void Flush() override { ::RegFlushKey(key_); }

  private:
    HKEY key_;
};

} // namespace

std::string NormalizedKeyPath(std::string_view keyPath) {
    std::string path;
    // For "\A\\B", the empty pieces at 0 and 3 are skipped, "A" and "B" are appended, and at
    // becomes 6, past the size of 5, which ends the loop.
    std::size_t at = 0;
    while (at <= keyPath.size()) {
        std::size_t end = keyPath.find('\\', at);
        if (end == std::string_view::npos) {
            end = keyPath.size();
        }
        if (end > at) {
            if (!path.empty()) {
                path += '\\';
            }
            path.append(keyPath.substr(at, end - at));
        }
        at = end + 1;
    }
    return path;
}

std::unique_ptr<RegistryKey> WindowsMachineRegistry::CreateKey(std::string_view keyPath) {
    const std::string path = NormalizedKeyPath(keyPath);
    if (path.empty()) {
        return nullptr; // never hand out the root of HKEY_LOCAL_MACHINE itself
    }
    HKEY key = nullptr;
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, Utf8ToWide(path).c_str(), 0, nullptr,
                          REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key,
                          nullptr) != ERROR_SUCCESS) {
        return nullptr;
    }
    return std::make_unique<WindowsRegistryKey>(key);
}

std::optional<std::uint32_t> WindowsMachineRegistry::QueryDword(std::string_view keyPath,
                                                                std::string_view valueName) const {
    const std::string path = NormalizedKeyPath(keyPath);
    DWORD value = 0;
    DWORD size = sizeof value;
    // RegGetValueW opens and closes the key itself, and RRF_RT_REG_DWORD makes it fail on any
    // other value type.
    if (path.empty() ||
        ::RegGetValueW(HKEY_LOCAL_MACHINE, Utf8ToWide(path).c_str(), Utf8ToWide(valueName).c_str(),
                       RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return value;
}

} // namespace nimbrel::windows_platform
