#include "sim/BenchParser.h"
#include "sim/Location.h"

#include <cstdio>

namespace nimbrel::sim {

namespace {

bool ParseGrant(const Json& value, const std::string& field, const BenchPaths& paths,
                GrantSpec& out, FieldErrors& errors) {
    if (value.is_string() && value.get_ref<const std::string&>() == "never") {
        out.never = true;
        return true;
    }
    if (!value.is_object()) {
        return errors.Fail(field,
                           "expected \"never\" or { \"afterPolls\": N, \"fromRequest\": K }");
    }
    if (!CheckKnownFields(value, field,
                          {"afterPolls", "fromRequest", "waitForFile", "waitFromRequest"},
                          errors)) {
        return false;
    }
    if (const Json* v = FindField(value, "waitForFile")) {
        std::string name;
        if (!ReadPlainFileName(*v, FieldPath(field, "waitForFile"), name, errors)) {
            return false;
        }
        out.waitForFile = paths.benchDir / name;
    }
    if (const Json* v = FindField(value, "waitFromRequest")) {
        if (!ReadU32(*v, FieldPath(field, "waitFromRequest"), out.waitFromRequest, errors)) {
            return false;
        }
        if (out.waitFromRequest == 0) {
            return errors.Fail(FieldPath(field, "waitFromRequest"),
                               "counts from 1 (the first request)");
        }
    }
    if (const Json* v = FindField(value, "afterPolls");
        v && !ReadU32(*v, FieldPath(field, "afterPolls"), out.afterPolls, errors)) {
        return false;
    }
    if (const Json* v = FindField(value, "fromRequest")) {
        if (!ReadU32(*v, FieldPath(field, "fromRequest"), out.fromRequest, errors)) {
            return false;
        }
        if (out.fromRequest == 0) {
            return errors.Fail(FieldPath(field, "fromRequest"),
                               "counts from 1 (the first request)");
        }
    }
    return true;
}

// Same shape as ParseGrant: one word for the permanent fault, or an object whose absent fields
// keep their defaults. The "stuck" form returns at once, so it can't be combined with the counts.
bool ParseTransfer(const Json& value, const std::string& field, TransferSpec& out,
                   FieldErrors& errors) {
    if (value.is_string() && value.get_ref<const std::string&>() == "stuck") {
        out.stuck = true;
        return true;
    }
    if (!value.is_object()) {
        return errors.Fail(field, "expected \"stuck\" or { \"idleAfterPolls\": N }");
    }
    if (!CheckKnownFields(value, field, {"idleAfterPolls", "stopAfterTransfers"}, errors)) {
        return false;
    }
    if (const Json* v = FindField(value, "idleAfterPolls");
        v && !ReadU32(*v, FieldPath(field, "idleAfterPolls"), out.idleAfterPolls, errors)) {
        return false;
    }
    // Read into a local first because the target is optional. Absent means the engine never stops,
    // while an explicit 0 is a real setting: it stops at the start of the very first transfer.
    if (const Json* v = FindField(value, "stopAfterTransfers")) {
        std::uint32_t k = 0;
        if (!ReadU32(*v, FieldPath(field, "stopAfterTransfers"), k, errors)) {
            return false;
        }
        out.stopAfterTransfers = k;
    }
    return true;
}

// A byte of which only the bits in allowed may be set.
bool ReadBits(const Json& value, const std::string& field, std::uint8_t allowed, std::uint8_t& out,
              FieldErrors& errors) {
    // The value lands in out before the mask is checked, so after a failure out may hold the
    // refused byte. Callers have to give up on false, as those here do.
    if (!ReadU8(value, field, out, errors)) {
        return false;
    }
    // With allowed 0xC0, 0x40 passes, while 0x41 leaves 0x01 after masking and is refused. Both
    // operands widen to int, but out has no bits above 7, so the high ones of ~allowed don't
    // matter.
    if ((out & ~allowed) != 0) {
        char text[64];
        std::snprintf(text, sizeof text, "only bits 0x%02X may be set", allowed);
        return errors.Fail(field, text);
    }
    return true;
}

// Spare bits are given in place, not shifted down: ctrlSpare 0x80 means bit 7. The masks keep a
// bench file from presetting the remaining bits of those two registers, whereas spiCfg may take
// any byte value.
bool ParseRegisters(const Json& value, const std::string& field, RegisterSpec& out,
                    FieldErrors& errors) {
    if (!ExpectObject(value, field, errors) ||
        !CheckKnownFields(value, field, {"spiCfg", "ctrlSpare", "grantSpare"}, errors)) {
        return false;
    }
    if (const Json* v = FindField(value, "spiCfg");
        v && !ReadU8(*v, FieldPath(field, "spiCfg"), out.spiCfg, errors)) {
        return false;
    }
    if (const Json* v = FindField(value, "ctrlSpare");
        v && !ReadBits(*v, FieldPath(field, "ctrlSpare"), 0xC0, out.ctrlSpare, errors)) {
        return false;
    }
    if (const Json* v = FindField(value, "grantSpare");
        v && !ReadBits(*v, FieldPath(field, "grantSpare"), 0xFC, out.grantSpare, errors)) {
        return false;
    }
    return true;
}

// Takes the whole DeviceSpec because the two forms fill different members: "fromFlash" sets only
// the flag and leaves configVersion at zeros, while a list of 8 bytes fills the array and leaves
// the flag false.
bool ParseConfigVersion(const Json& value, const std::string& field, DeviceSpec& out,
                        FieldErrors& errors) {
    if (value.is_string() && value.get_ref<const std::string&>() == "fromFlash") {
        out.versionFromFlash = true;
        return true;
    }
    return ReadByteList(value, field, 8, out.configVersion.data(), errors);
}

// The position in kNames is the stored value, so the order of the names must stay D0 to D3hot:
// "D2" is found at index 2 and stores 2. Matching is case-sensitive, and a value that isn't a
// string ends in the same message as an unknown name.
bool ParsePowerState(const Json& value, const std::string& field, std::uint8_t& out,
                     FieldErrors& errors) {
    static constexpr std::string_view kNames[] = {"D0", "D1", "D2", "D3hot"};
    if (value.is_string()) {
        for (std::uint8_t i = 0; i < 4; ++i) {
            if (value.get_ref<const std::string&>() == kNames[i]) {
                out = i;
                return true;
            }
        }
    }
    return errors.Fail(field, "expected \"D0\", \"D1\", \"D2\" or \"D3hot\"");
}

// Maps a name to its enumerator through a table, so unlike ParsePowerState the order of the rows
// doesn't matter. A new PmCapability needs a row here and a mention in the error text.
bool ParsePmCapability(const Json& value, const std::string& field, PmCapability& out,
                       FieldErrors& errors) {
    static constexpr std::pair<std::string_view, PmCapability> kKinds[] = {
        {"first", PmCapability::First}, {"second", PmCapability::Second},
        {"none", PmCapability::None},   {"noList", PmCapability::NoList},
        {"loop", PmCapability::Loop},
    };
    if (value.is_string()) {
        for (const auto& [name, kind] : kKinds) {
            if (value.get_ref<const std::string&>() == name) {
                out = kind;
                return true;
            }
        }
    }
    return errors.Fail(field, "expected \"first\", \"second\", \"none\", \"noList\" or \"loop\"");
}

} // namespace

// Fills out in place and expects it to hold the defaults on entry, since absent fields aren't
// written. Unknown names are refused before anything is read, so a misspelt optional field is an
// error instead of a silently kept default. A new field must be added to this list as well as read
// further down.
bool ParseDevice(const Json& value, const std::string& field, const BenchPaths& paths,
                 DeviceSpec& out, FieldErrors& errors) {
    if (!ExpectObject(value, field, errors) || !CheckKnownFields(value, field,
                                                                 {"location",
                                                                  "vendorId",
                                                                  "deviceId",
                                                                  "subsystemVendorId",
                                                                  "subsystemId",
                                                                  "revision",
                                                                  "instanceId",
                                                                  "multiFunction",
                                                                  "bar0",
                                                                  "command",
                                                                  "configVersion",
                                                                  "powerState",
                                                                  "pmcsr",
                                                                  "pmCapability",
                                                                  "grant",
                                                                  "transfer",
                                                                  "registers",
                                                                  "mapFails",
                                                                  "registryWriteFails",
                                                                  "flash"},
                                                                 errors)) {
        return false;
    }
    // Only these three are required. Once the loop has passed, the location can be dereferenced
    // without a null test, and the ID loop, which skips absent fields, is certain to find both
    // IDs.
    for (std::string_view key : {"location", "vendorId", "deviceId"}) {
        if (!FindField(value, key)) {
            return errors.Fail(FieldPath(field, key), "missing");
        }
    }
    std::string location;
    if (!ReadText(*FindField(value, "location"), FieldPath(field, "location"), location, errors)) {
        return false;
    }
    // The text is decoded as hex, so "02:1f.3" stands for bus 2, device 31, function 3. The result
    // is tested before use because text of another form yields none.
    const auto at = ParseLocation(location);
    if (!at) {
        return errors.Fail(FieldPath(field, "location"),
                           "expected \"BB:DD.F\" in hex (device 00-1f, function 0-7), found " +
                               Quoted(location));
    }
    out.bus = at->bus;
    out.device = at->device;
    out.function = at->function;

    // Each table pairs a field name with the member it fills, grouped by width so that one reader
    // serves the group. The pointers lead into out and are used only within this call.
    const std::pair<std::string_view, std::uint16_t*> words[] = {
        {"vendorId", &out.vendorId},
        {"deviceId", &out.deviceId},
        {"subsystemVendorId", &out.subsystemVendorId},
        {"subsystemId", &out.subsystemId},
    };
    for (const auto& [key, target] : words) {
        if (const Json* v = FindField(value, key);
            v && !ReadU16(*v, FieldPath(field, key), *target, errors)) {
            return false;
        }
    }
    const std::pair<std::string_view, std::uint8_t*> bytes[] = {
        {"revision", &out.revision},
        {"command", &out.command},
    };
    for (const auto& [key, target] : bytes) {
        if (const Json* v = FindField(value, key);
            v && !ReadU8(*v, FieldPath(field, key), *target, errors)) {
            return false;
        }
    }
    const std::pair<std::string_view, bool*> flags[] = {
        {"multiFunction", &out.multiFunction},
        {"mapFails", &out.mapFails},
        {"registryWriteFails", &out.registryWriteFails},
    };
    for (const auto& [key, target] : flags) {
        if (const Json* v = FindField(value, key);
            v && !ReadBool(*v, FieldPath(field, key), *target, errors)) {
            return false;
        }
    }
    if (const Json* v = FindField(value, "instanceId")) {
        std::string id;
        if (!ReadText(*v, FieldPath(field, "instanceId"), id, errors)) {
            return false;
        }
        if (id.empty()) {
            return errors.Fail(FieldPath(field, "instanceId"), "empty");
        }
        out.instanceId = id;
    }
    // Kept optional so that a bar0 of 0 given in the file stays distinct from no bar0 at all.
    if (const Json* v = FindField(value, "bar0")) {
        std::uint32_t bar = 0;
        if (!ReadU32(*v, FieldPath(field, "bar0"), bar, errors)) {
            return false;
        }
        out.bar0 = bar;
    }
    if (const Json* v = FindField(value, "configVersion");
        v && !ParseConfigVersion(*v, FieldPath(field, "configVersion"), out, errors)) {
        return false;
    }
    // Must stay ahead of powerState, whose check reads out.pmCapability. Read later, a device with
    // "none" and "D3hot" would be judged by the default First and accepted.
    if (const Json* v = FindField(value, "pmCapability");
        v && !ParsePmCapability(*v, FieldPath(field, "pmCapability"), out.pmCapability, errors)) {
        return false;
    }
    if (const Json* v = FindField(value, "powerState")) {
        if (!ParsePowerState(*v, FieldPath(field, "powerState"), out.powerState, errors)) {
            return false;
        }
        // Only First and Second count as having the capability; None, NoList and Loop don't. D0 is
        // value 0 and passes with each of them. The check can sit inside this branch because the
        // default state is D0, so an absent field can't break the rule.
        const bool hasPm =
            out.pmCapability == PmCapability::First || out.pmCapability == PmCapability::Second;
        if (out.powerState != 0 && !hasPm) {
            return errors.Fail(FieldPath(field, "powerState"),
                               "a state other than D0 needs a power-management capability");
        }
    }
    // Mask 0xFC keeps bits 0-1 out of this field. They hold the power state in the PCI register
    // and are set through powerState, so the two fields can't contradict each other: 0x08 is
    // accepted, 0x0B is not.
    if (const Json* v = FindField(value, "pmcsr");
        v && !ReadBits(*v, FieldPath(field, "pmcsr"), 0xFC, out.pmcsr, errors)) {
        return false;
    }
    if (const Json* v = FindField(value, "grant");
        v && !ParseGrant(*v, FieldPath(field, "grant"), paths, out.grant, errors)) {
        return false;
    }
    if (const Json* v = FindField(value, "transfer");
        v && !ParseTransfer(*v, FieldPath(field, "transfer"), out.transfer, errors)) {
        return false;
    }
    if (const Json* v = FindField(value, "registers");
        v && !ParseRegisters(*v, FieldPath(field, "registers"), out.registers, errors)) {
        return false;
    }
    if (const Json* v = FindField(value, "flash")) {
        // Relies on the vendor and device IDs having been read above. For other devices even a
        // well-formed flash object is refused, so out.flash stays empty.
        if (!IsOrvikController(out.vendorId, out.deviceId)) {
            return errors.Fail(FieldPath(field, "flash"),
                               "only a controller with a register window has a flash");
        }
        // Built in a local and moved in only on success, so out.flash never holds a partly parsed
        // flash.
        FlashSpec flash;
        if (!ParseFlash(*v, FieldPath(field, "flash"), paths, flash, errors)) {
            return false;
        }
        out.flash = std::move(flash);
    }
    return true;
}

} // namespace nimbrel::sim
