/*
 * Picks devices by texts in their instance ID and builds the registry path for their setting,
 * without touching the registry itself.
 */
#include "power/PowerIdentity.h"

namespace nimbrel {
namespace {

// The first occurrence decides; one at index 0 does not count.
bool FoundAfterStart(std::string_view text, std::string_view needle) {
    // For "E1A5" in "E1A5_E1A5" the first hit is at 0, so the answer is false although a second
    // one follows at 5.
    const std::size_t at = text.find(needle);
    return at != std::string_view::npos && at > 0;
}

} // namespace

bool MatchesPowerManagementIdentity(std::string_view instanceId) {
    const bool pair1 = FoundAfterStart(instanceId, "E1A5") && FoundAfterStart(instanceId, "C550");
    const bool pair2 = FoundAfterStart(instanceId, "D3C0") && FoundAfterStart(instanceId, "B7E4");
    return pair1 || pair2;
}

std::string PowerManagementKeyPath(std::string_view instanceId) {
    std::string path;
    path.reserve(kPmKeyPrefix.size() + instanceId.size() + 1 + kPmKeySuffix.size());
    path.append(kPmKeyPrefix).append(instanceId).append("\\").append(kPmKeySuffix);
    return path;
}

} // namespace nimbrel
