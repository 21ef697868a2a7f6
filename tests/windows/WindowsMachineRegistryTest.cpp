// The registry backend against Wine's HKEY_LOCAL_MACHINE: key creation along the path, the
// REG_DWORD value and what reads it back.
#include "platform/windows/WindowsMachineRegistry.h"

#include <gtest/gtest.h>

#include <string>
#include <windows.h>

namespace nimbrel::windows_platform {
namespace {

// A device key of its own per run, removed afterwards.
class RegistryKeyFixture : public ::testing::Test {
  protected:
    // Runs after a failed assertion too, and takes the keys below the device key with it. The
    // result is not checked, since a test may have ended before creating anything.
    void TearDown() override {
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, std::wstring(kDeviceKeyW).c_str());
    }
    // The narrow and wide spellings must stay the same path: the backend writes through one, while
    // the direct API calls and the clean-up use the other.
    static constexpr std::string_view kDeviceKey =
        "SYSTEM\\CurrentControlSet\\Enum\\PCI\\VEN_E1A5&DEV_C550&SUBSYS_B7E4D3C0&REV_01\\"
        "nimbrel-test";
    static constexpr std::wstring_view kDeviceKeyW =
        L"SYSTEM\\CurrentControlSet\\Enum\\PCI\\VEN_E1A5&DEV_C550&SUBSYS_B7E4D3C0&REV_01\\"
        L"nimbrel-test";
    // The closing backslash is deliberate input for the backend; the paths given straight to the
    // API are built without it.
    const std::string keyPath = std::string(kDeviceKey) + "\\Device Parameters\\StorPort\\";
    WindowsMachineRegistry registry;
};

TEST_F(RegistryKeyFixture, DwordWrittenUnderMissingKeysReadsBackAsRegDword) {
    // Shows that the value is absent to begin with, so what is read later was written by this
    // test.
    ASSERT_FALSE(registry.QueryDword(keyPath, "DisableRuntimePowerManagement"));
    // Zero must come back as a value and not as an absent one. 0xFFFFFFFF comes last because the
    // direct check after the loop expects it.
    for (const std::uint32_t data : {1u, 0u, 0xFFFFFFFFu}) {
        auto key = registry.CreateKey(keyPath);
        ASSERT_NE(key, nullptr);
        EXPECT_TRUE(key->SetDword("DisableRuntimePowerManagement", data));
        key->Flush();
        // Lets go of the key first, so the query has to find the value by its path.
        key.reset();
        EXPECT_EQ(registry.QueryDword(keyPath, "DisableRuntimePowerManagement"), data);
    }
    // Straight from the registry: the type and the four bytes.
    DWORD type = 0, value = 0, size = sizeof value;
    const std::wstring subKey = std::wstring(kDeviceKeyW) + L"\\Device Parameters\\StorPort";
    // RRF_RT_ANY accepts whatever type is stored, leaving the type for the check below to judge.
    ASSERT_EQ(::RegGetValueW(HKEY_LOCAL_MACHINE, subKey.c_str(), L"DisableRuntimePowerManagement",
                             RRF_RT_ANY, &type, &value, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    // The size went in as the room available and comes back as the number of bytes stored.
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(value, 0xFFFFFFFFu);
}

TEST_F(RegistryKeyFixture, ValueNamesIgnoreCaseAndOtherTypesDoNotReadAsDword) {
    auto key = registry.CreateKey(keyPath);
    ASSERT_NE(key, nullptr);
    ASSERT_TRUE(key->SetDword("DisableRuntimePowerManagement", 7));
    // Registry value names are matched without regard to case.
    EXPECT_EQ(registry.QueryDword(keyPath, "disableruntimepowermanagement"), 7u);
    EXPECT_FALSE(registry.QueryDword(keyPath, "Missing"));

    HKEY raw = nullptr;
    const std::wstring subKey = std::wstring(kDeviceKeyW) + L"\\Device Parameters\\StorPort";
    ASSERT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, KEY_WRITE, &raw),
              ERROR_SUCCESS);
    // Two wchar_t with the terminator make 4 bytes, as many as a REG_DWORD, so only the stored
    // type tells this value apart.
    const wchar_t text[] = L"1";
    ::RegSetValueExW(raw, L"Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text);
    ::RegCloseKey(raw);
    EXPECT_FALSE(registry.QueryDword(keyPath, "Text"));
}

TEST(WindowsMachineRegistry, EmptyPathGivesNoKey) {
    WindowsMachineRegistry registry;
    EXPECT_EQ(registry.CreateKey(""), nullptr);
    // The literal is two backslashes, a path with separators but no component, so it counts as
    // empty too.
    EXPECT_EQ(registry.CreateKey("\\\\"), nullptr);
}

TEST(NormalizedKeyPath, EmptyComponentsAreLeftOut) {
    const struct {
        std::string_view in, out;
    } cases[] = {
        {"A\\B\\", "A\\B"},
        {"\\A\\\\B", "A\\B"},
        {"SYSTEM\\Enum\\PCI\\X\\S\\Device Parameters\\StorPort\\",
         "SYSTEM\\Enum\\PCI\\X\\S\\Device Parameters\\StorPort"},
        {"", ""},
        {"\\", ""},
        {"A", "A"},
    };
    // For example \A\\B splits into an empty part, A, an empty part and B, and joins again as A\B.
    // Spaces inside a component stay.
    for (const auto& c : cases) {
        EXPECT_EQ(NormalizedKeyPath(c.in), c.out) << c.in;
    }
}

} // namespace
} // namespace nimbrel::windows_platform
