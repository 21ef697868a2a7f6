/*
 * Stores one signed byte as a REG_DWORD under the power-management key of each present device
 * whose instance ID matches; a device list that cannot be had counts as nothing to write.
 */
#include "power/RuntimePowerSwitch.h"

#include "power/PowerIdentity.h"

namespace nimbrel {

bool WriteLocalMachineDword(MachineRegistry& registry, std::string_view keyPath,
                            std::string_view valueName, std::int8_t value) {
    // Going through int32_t carries the sign: -1 becomes 0xFFFFFFFF, while 1 stays 1.
    const auto data = static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
    std::unique_ptr<RegistryKey> key = registry.CreateKey(keyPath);
    if (!key) {
        return false;
    }
    const bool written = key->SetDword(valueName, data);
    key->Flush();
    return written; // the key closes here
}

bool SetDisableRuntimePowerManagement(DeviceEnumerator& devices, MachineRegistry& registry,
                                      std::int8_t value) {
    bool result = true;
    const std::optional<InstanceIdList> list = devices.PresentInstanceIds();
    if (!list) {
        return result;
    }
    for (const std::optional<std::string>& entry : *list) {
        if (!entry) {
            continue;
        }
        // The ID is zero-terminated text that must fit its buffer.
        std::string_view id = *entry;
        id = id.substr(0, id.find('\0'));
        // An ID of 4095 characters still fits with its terminator; one of 4096 is skipped.
        if (id.size() >= kInstanceIdBufferSize || !MatchesPowerManagementIdentity(id)) {
            continue;
        }
        result = WriteLocalMachineDword(registry, PowerManagementKeyPath(id), kPmValueName, value);
    }
    return result;
}

} // namespace nimbrel
