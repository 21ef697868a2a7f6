/*
 * Walks the SetupAPI list of present devices and collects one entry for each device it returns. A
 * scoped wrapper owns the list handle, so it is released on every return path. An ID passes from
 * the ANSI call through a fixed buffer into UTF-8, and a failed read leaves an empty entry instead
 * of ending the walk.
 */
#include "platform/windows/WindowsDeviceEnumerator.h"

#include "platform/windows/WideText.h"

#include <array>
#include <windows.h>

#include <setupapi.h>

namespace nimbrel::windows_platform {
namespace {

// The storage controller class; with DIGCF_ALLCLASSES it does not narrow the list.
constexpr GUID kListClass = {
    0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
constexpr DWORD kListFlags = DIGCF_PRESENT | DIGCF_ALLCLASSES | DIGCF_DEVICEINTERFACE;
constexpr DWORD kIdBufferSize = 4096;

#if !defined(_WIN64)
// The record sizes the 32-bit system expects.
static_assert(sizeof(SP_DEVINFO_DATA) == 28);
static_assert(sizeof(SP_DEVINFO_LIST_DETAIL_DATA_A) == 287);
#endif

class DeviceList {
  public:
    DeviceList() : handle_(::SetupDiGetClassDevsA(&kListClass, nullptr, nullptr, kListFlags)) {}
    ~DeviceList() {
        if (Open()) {
            ::SetupDiDestroyDeviceInfoList(handle_);
        }
    }
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;

    // SetupAPI reports failure with INVALID_HANDLE_VALUE, not null, so the destructor must test
    // for that value before releasing.
    bool Open() const { return handle_ != INVALID_HANDLE_VALUE; }
    HDEVINFO Handle() const { return handle_; }

  private:
    HDEVINFO handle_;
};

} // namespace

std::optional<InstanceIdList> WindowsDeviceEnumerator::PresentInstanceIds() {
    DeviceList list;
    if (!list.Open()) {
        return std::nullopt;
    }
    InstanceIdList ids;
    for (DWORD index = 0;; ++index) {
        SP_DEVINFO_DATA device{};
        // SetupAPI checks cbSize to recognise the record's layout and refuses the call if it is
        // not set beforehand.
        device.cbSize = sizeof device;
        if (!::SetupDiEnumDeviceInfo(list.Handle(), index, &device)) {
            break;
        }
        SP_DEVINFO_LIST_DETAIL_DATA_A detail{};
        detail.cbSize = sizeof detail;
        if (!::SetupDiGetDeviceInfoListDetailA(list.Handle(), &detail)) {
            // The placeholder keeps positions aligned: if index 1 of three devices fails, the
            // third device's ID still lands at ids[2].
            ids.emplace_back(std::nullopt);
            continue;
        }
        std::array<char, kIdBufferSize> id{};
        if (!::SetupDiGetDeviceInstanceIdA(list.Handle(), &device, id.data(), kIdBufferSize,
                                           nullptr)) {
            ids.emplace_back(std::nullopt);
            continue;
        }
        // The conversion below reads up to the first null, so the last byte is forced to be one.
        id.back() = '\0';
        ids.emplace_back(AnsiToUtf8(id.data()));
    }
    return ids;
}

} // namespace nimbrel::windows_platform
