#include "hw/BoardIdentity.h"

#include "platform/Hex.h"

#include <cstdio>
#include <string_view>

namespace nimbrel {

namespace {

void Differs(std::string& out, std::string_view what, const std::string& found,
             const std::string& expected) {
    if (found == expected) {
        return;
    }
    if (!out.empty()) {
        out += ", ";
    }
    out.append(what).append(" ").append(found).append(", the backup's ").append(expected);
}

} // namespace

bool SameBoard(const BoardIdentity& recorded, const BoardIdentity& board) {
    if (recorded.subsystemVendorId == 0 && recorded.subsystemId == 0) {
        BoardIdentity unsaid = board;
        unsaid.subsystemVendorId = 0;
        unsaid.subsystemId = 0;
        return recorded == unsaid;
    }
    return recorded == board;
}

std::string DescribeIdentity(const BoardIdentity& id) {
    char text[128];
    std::snprintf(text, sizeof text,
                  "%04X:%04X subsystem %04X:%04X, flash %02X %02X %02X of %u bytes", id.vendorId,
                  id.deviceId, id.subsystemVendorId, id.subsystemId, id.jedecId[0], id.jedecId[1],
                  id.jedecId[2], static_cast<unsigned>(id.flashSize));
    return text;
}

std::string IdentityDifference(const BoardIdentity& found, const BoardIdentity& expected) {
    std::string out;
    Differs(out, "vendor ID", Hex(found.vendorId, 4), Hex(expected.vendorId, 4));
    Differs(out, "device ID", Hex(found.deviceId, 4), Hex(expected.deviceId, 4));
    Differs(out, "subsystem vendor ID", Hex(found.subsystemVendorId, 4),
            Hex(expected.subsystemVendorId, 4));
    Differs(out, "subsystem ID", Hex(found.subsystemId, 4), Hex(expected.subsystemId, 4));
    Differs(out, "flash JEDEC ID", Hex(JedecNumber(found.jedecId), 6),
            Hex(JedecNumber(expected.jedecId), 6));
    Differs(out, "flash size", std::to_string(found.flashSize), std::to_string(expected.flashSize));
    return out;
}

} // namespace nimbrel
