#pragma once
// Which devices the runtime power-management switch applies to, and where their value lives.

#include <string>
#include <string_view>

namespace nimbrel {

inline constexpr std::string_view kPmKeyPrefix = "SYSTEM\\CurrentControlSet\\Enum\\";
inline constexpr std::string_view kPmKeySuffix = "Device Parameters\\StorPort\\";
inline constexpr std::string_view kPmValueName = "DisableRuntimePowerManagement";

// True when the instance ID holds both texts of pair 1 ("E1A5", "C550") or of pair 2 ("D3C0",
// "B7E4"). Each text is searched case-sensitively in the whole ID; only its first occurrence
// counts, and an occurrence at the very first character does not.
bool MatchesPowerManagementIdentity(std::string_view instanceId);

// SYSTEM\CurrentControlSet\Enum\<instance ID>\Device Parameters\StorPort\ (ends in a backslash).
std::string PowerManagementKeyPath(std::string_view instanceId);

} // namespace nimbrel
