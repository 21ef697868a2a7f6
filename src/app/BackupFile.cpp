#include "app/BackupFile.h"

#include "hw/Hex.h"
#include "hw/PciLocation.h"
#include "image/Checksums.h"
#include "platform/RegularFile.h"
#include "platform/Utf8Path.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdio>

namespace nimbrel {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::uint64_t kMaxSidecarBytes = 64 * 1024;

// "0x" and 1..digits hexadecimal digits.
bool ParseHex(const Json& field, int digits, std::uint32_t& value) {
    if (!field.is_string()) {
        return false;
    }
    const std::string& text = field.get_ref<const std::string&>();
    if (text.size() < 3 || text.size() > static_cast<std::size_t>(2 + digits) ||
        (text.compare(0, 2, "0x") != 0 && text.compare(0, 2, "0X") != 0)) {
        return false;
    }
    const char* first = text.data() + 2;
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(first, last, value, 16);
    return error == std::errc() && end == last;
}

bool ParseLocation(const Json& field, BackupSidecar& s) {
    if (!field.is_string()) {
        return false;
    }
    const std::optional<PciLocation> at =
        nimbrel::ParseLocation(field.get_ref<const std::string&>());
    if (!at) {
        return false;
    }
    s.bus = at->bus;
    s.device = at->device;
    s.function = at->function;
    return true;
}

std::string OptionalText(const Json& root, const char* name) {
    const auto it = root.find(name);
    return it != root.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

std::string LocationText(std::uint8_t bus, std::uint8_t device, std::uint8_t function) {
    char text[16];
    std::snprintf(text, sizeof text, "%02X:%02X.%X", bus, device, function);
    return text;
}

std::string SidecarJson(const BackupSidecar& s) {
    const FlashIdentity& id = s.identity;
    const std::uint32_t jedec = static_cast<std::uint32_t>(id.jedecId[0]) << 16 |
                                static_cast<std::uint32_t>(id.jedecId[1]) << 8 | id.jedecId[2];
    Json out{{"location", LocationText(s.bus, s.device, s.function)},
             {"vendorId", Hex(id.vendorId, 4)},
             {"deviceId", Hex(id.deviceId, 4)},
             {"subsystemVendorId", Hex(id.subsystemVendorId, 4)},
             {"subsystemId", Hex(id.subsystemId, 4)},
             {"jedecId", Hex(jedec, 6)},
             {"flashPart", s.flashPart},
             {"size", id.size},
             {"crc32", Hex(s.crc32, 8)},
             {"version", s.version},
             {"time", s.time},
             {"incomplete", s.incomplete}};
    if (s.incomplete) {
        out["incompleteReason"] = s.incompleteReason;
    }
    return out.dump(2) + "\n";
}

bool ParseSidecar(std::string_view text, BackupSidecar& s, std::string& problem) {
    const Json root = Json::parse(text, nullptr, false);
    if (root.is_discarded() || !root.is_object()) {
        problem = "the sidecar is not a JSON object";
        return false;
    }
    BackupSidecar out;
    auto field = [&](const char* name) -> const Json* {
        const auto it = root.find(name);
        return it == root.end() ? nullptr : &*it;
    };
    auto bad = [&](const char* name, const char* want) {
        problem = std::string("the sidecar's \"") + name + "\" is missing or not " + want;
        return false;
    };
    const Json* location = field("location");
    if (location == nullptr || !ParseLocation(*location, out)) {
        return bad("location", "a PCI location like \"03:00.0\"");
    }
    struct Id16 {
        const char* name;
        std::uint16_t* target;
    };
    for (const Id16& id :
         {Id16{"vendorId", &out.identity.vendorId}, Id16{"deviceId", &out.identity.deviceId},
          Id16{"subsystemVendorId", &out.identity.subsystemVendorId},
          Id16{"subsystemId", &out.identity.subsystemId}}) {
        std::uint32_t value = 0;
        const Json* f = field(id.name);
        if (f == nullptr || !ParseHex(*f, 4, value)) {
            return bad(id.name, "a 16-bit hex number like \"0xE1A5\"");
        }
        *id.target = static_cast<std::uint16_t>(value);
    }
    std::uint32_t jedec = 0;
    if (const Json* f = field("jedecId"); f == nullptr || !ParseHex(*f, 6, jedec)) {
        return bad("jedecId", "a 24-bit hex number like \"0xEF3011\"");
    }
    out.identity.jedecId = {static_cast<std::uint8_t>(jedec >> 16),
                            static_cast<std::uint8_t>(jedec >> 8),
                            static_cast<std::uint8_t>(jedec)};
    const Json* size = field("size");
    if (size == nullptr || !size->is_number_unsigned() || size->get<std::uint64_t>() == 0 ||
        size->get<std::uint64_t>() > kMaxBackupBytes) {
        return bad("size", "a length from 1 to 16777216");
    }
    out.identity.size = size->get<std::uint32_t>();
    if (const Json* f = field("crc32"); f == nullptr || !ParseHex(*f, 8, out.crc32)) {
        return bad("crc32", "a 32-bit hex number like \"0x1A2B3C4D\"");
    }
    out.flashPart = OptionalText(root, "flashPart");
    out.version = OptionalText(root, "version");
    out.time = OptionalText(root, "time");
    if (const Json* f = field("incomplete"); f != nullptr) {
        if (!f->is_boolean()) {
            problem = "the sidecar's \"incomplete\" is not true or false";
            return false;
        }
        out.incomplete = f->get<bool>();
        out.incompleteReason = OptionalText(root, "incompleteReason");
    }
    s = std::move(out);
    return true;
}

bool LoadBackup(std::string_view path, LoadedBackup& backup, std::string& problem) {
    const std::filesystem::path given = PathFromUtf8(path);
    std::filesystem::path data = given;
    std::filesystem::path sidecar = given;
    if (given.extension() == ".json") {
        data.replace_extension(".bin");
    } else {
        sidecar.replace_extension(".json");
    }
    LoadedBackup out;
    out.file = Utf8FromPath(data);
    out.sidecar = Utf8FromPath(sidecar);
    std::vector<std::uint8_t> text;
    if (ReadRegularFile(out.sidecar, kMaxSidecarBytes, text) != FileReadResult::Read) {
        problem = "cannot read the sidecar " + out.sidecar;
        return false;
    }
    std::string why;
    if (!ParseSidecar({reinterpret_cast<const char*>(text.data()), text.size()}, out.about, why)) {
        problem = out.sidecar + ": " + why;
        return false;
    }
    const std::uint32_t size = out.about.identity.size;
    switch (ReadRegularFile(out.file, size, out.data)) {
    case FileReadResult::Read:
        break;
    case FileReadResult::TooLarge:
        problem =
            out.file + " is longer than the " + std::to_string(size) + " bytes its sidecar gives";
        return false;
    case FileReadResult::NoMemory:
        problem = "no memory to read " + out.file;
        return false;
    case FileReadResult::NotReadable:
        problem = "cannot read " + out.file;
        return false;
    }
    if (out.data.size() != size) {
        problem = out.file + " holds " + std::to_string(out.data.size()) + " bytes, its sidecar " +
                  std::to_string(size);
        return false;
    }
    const std::uint32_t crc = Crc32(out.data.data(), out.data.size());
    if (crc != out.about.crc32) {
        problem = out.file + " has CRC-32 " + Hex(crc, 8) + ", its sidecar " +
                  Hex(out.about.crc32, 8) + ": the file is damaged";
        return false;
    }
    backup = std::move(out);
    return true;
}

} // namespace nimbrel
