#pragma once
// Devices planted in Wine's device tree for the tests of the SetupAPI side.

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <windows.h>

#include <setupapi.h>

namespace nimbrel::test {

// Devices registered in Wine's device tree for as long as the object lives, so that SetupAPI
// lists them as present.
class FakeDevices {
  public:
    explicit FakeDevices(const std::vector<std::wstring>& ids)
        : set_(::SetupDiCreateDeviceInfoList(nullptr, nullptr)) {
        for (const std::wstring& id : ids) {
            RemoveIfThere(id); // left by a run that was killed
            SP_DEVINFO_DATA device{};
            device.cbSize = sizeof device;
            SP_DEVICE_INTERFACE_DATA face{};
            face.cbSize = sizeof face;
            const bool made =
                ::SetupDiCreateDeviceInfoW(set_, id.c_str(), &kStorageClass, nullptr, nullptr, 0,
                                           &device) &&
                ::SetupDiRegisterDeviceInfo(set_, &device, 0, nullptr, nullptr, nullptr) &&
                ::SetupDiCreateDeviceInterfaceW(set_, &device, &kStorageClass, nullptr, 0, &face);
            EXPECT_TRUE(made) << "device " << std::string(id.begin(), id.end()) << " (error "
                              << ::GetLastError() << ")";
        }
    }
    ~FakeDevices() {
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set_, i, &device); ++i) {
            ::SetupDiRemoveDevice(set_, &device);
        }
        ::SetupDiDestroyDeviceInfoList(set_);
    }
    FakeDevices(const FakeDevices&) = delete;
    FakeDevices& operator=(const FakeDevices&) = delete;

  private:
    static constexpr GUID kStorageClass = {
        0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
    static void RemoveIfThere(const std::wstring& id) {
        HDEVINFO set = ::SetupDiCreateDeviceInfoList(nullptr, nullptr);
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        if (::SetupDiOpenDeviceInfoW(set, id.c_str(), nullptr, 0, &device)) {
            ::SetupDiRemoveDevice(set, &device);
        }
        ::SetupDiDestroyDeviceInfoList(set);
    }
    HDEVINFO set_;
};

} // namespace nimbrel::test
