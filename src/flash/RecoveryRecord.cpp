#include "flash/RecoveryRecord.h"

#include "hw/Hex.h"
#include "image/ImageLayout.h"

#include <nlohmann/json.hpp>
#include <zlib.h>

#include <cstdio>

namespace nimbrel {

namespace {

using Json = nlohmann::ordered_json;

// The decoder compares this text and the number below exactly, so changing either makes existing
// records unreadable.
constexpr std::string_view kFormat = "nimbrelwin recovery record";
constexpr int kFormatVersion = 1;
// Limit in bytes, which ParseText applies to every text field it reads, the location and flash ID
// included.
constexpr std::size_t kMaxVersionText = 254;

std::string HexBytes(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 0x0F]);
    }
    return text;
}

// An odd digit count or a non-hex character fails. Empty text succeeds with no bytes, so
// ParseTable has to refuse that case itself. After a bad digit, out holds the bytes decoded before
// it.
bool ParseHexBytes(std::string_view text, std::vector<std::uint8_t>& out) {
    if (text.size() % 2 != 0) {
        return false;
    }
    out.clear();
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = HexDigit(text[i]);
        const int low = HexDigit(text[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        out.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return true;
}

// "0x" and exactly `digits` hex digits.
bool ParseHexField(const Json& object, const char* key, int digits, std::uint32_t& out) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return false;
    }
    const std::string& text = it->get_ref<const std::string&>();
    // The exact length bounds the value: 4 digits fit 16 bits and 8 digits fit 32, so the shifts
    // below lose nothing and the later casts to 16 bits are exact. Checking the length first also
    // makes text[0] and text[1] valid to read.
    if (text.size() != static_cast<std::size_t>(digits) + 2 || text[0] != '0' || text[1] != 'x') {
        return false;
    }
    std::uint32_t value = 0;
    for (std::size_t i = 2; i < text.size(); ++i) {
        const int d = HexDigit(text[i]);
        if (d < 0) {
            return false;
        }
        // Each digit moves the earlier ones up by four bits: "0x01A4" goes 0, 1, 0x1A, 0x1A4.
        value = value << 4 | static_cast<std::uint32_t>(d);
    }
    out = value;
    return true;
}

bool ParseText(const Json& object, const char* key, std::string& out) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return false;
    }
    out = it->get<std::string>();
    // Line breaks are refused so that each text stays on one line. out has already been
    // overwritten when this returns false.
    return out.size() <= kMaxVersionText && out.find_first_of("\r\n") == std::string::npos;
}

// A kept table: its offset must be the table's and its length 1 to the table's length.
bool ParseTable(const Json& tables, const char* key, std::uint32_t offset, std::uint32_t length,
                std::vector<std::uint8_t>& out) {
    // An absent table is valid and means it was not kept, which the empty vector expresses.
    const auto it = tables.find(key);
    if (it == tables.end()) {
        out.clear();
        return true;
    }
    std::uint32_t at = 0;
    const auto bytes = it->is_object() ? it->find("bytes") : it->end();
    // Exactly two members are allowed, so an additional key fails the record. The offset must
    // equal the constant passed in; the file cannot redirect a table to another place in flash.
    if (!it->is_object() || it->size() != 2 || !ParseHexField(*it, "offset", 4, at) ||
        at != offset || bytes == it->end() || !bytes->is_string() ||
        !ParseHexBytes(bytes->get_ref<const std::string&>(), out)) {
        return false;
    }
    // A table that is present must have at least one byte, matching the encoder, which leaves
    // empty tables out.
    return !out.empty() && out.size() <= length;
}

// CRC-32 of the record's fields other than the CRC itself and the location, in their order:
// a changed byte anywhere else is caught, whatever the file's layout, while an operator may
// move a record to a board's new location by hand.
std::uint32_t ContentCrc(Json record) {
    // The record is passed by value, so these erasures do not touch the caller's object. While
    // encoding, crc32 does not exist yet and erasing it does nothing; while decoding, it is
    // removed so that both sides hash the same fields.
    record.erase("crc32");
    record.erase("location");
    // The compact dump ignores the indentation of the file, but ordered_json keeps the key order,
    // so moving a field changes the CRC.
    const std::string text = record.dump();
    return static_cast<std::uint32_t>(
        ::crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

} // namespace

// The numbers are hexadecimal: bus 3, device 31, function 0 gives "03-1F-0.json". Dashes replace
// the colon and dot of the location text because Windows file names cannot contain a colon.
std::string RecoveryRecordName(std::uint8_t bus, std::uint8_t device, std::uint8_t function) {
    char text[32];
    std::snprintf(text, sizeof text, "%02X-%02X-%X", bus, device, function);
    return std::string(text) + ".json";
}

// The decoder rebuilds this text and compares it with the stored location, so a change of format
// here makes stored locations fail.
std::string RecordLocationText(std::uint8_t bus, std::uint8_t device, std::uint8_t function) {
    char text[16];
    std::snprintf(text, sizeof text, "%02X:%02X.%X", bus, device, function);
    return text;
}

bool SameBoard(const RecoveryIdentity& recorded, const RecoveryIdentity& board) {
    if (recorded.subsystemVendorId == 0 && recorded.subsystemId == 0) {
        RecoveryIdentity unsaid = board;
        unsaid.subsystemVendorId = 0;
        unsaid.subsystemId = 0;
        return recorded == unsaid;
    }
    return recorded == board;
}

std::string DescribeIdentity(const RecoveryIdentity& id) {
    char text[128];
    std::snprintf(text, sizeof text,
                  "%04X:%04X subsystem %04X:%04X, flash %02X %02X %02X of %u bytes", id.vendorId,
                  id.deviceId, id.subsystemVendorId, id.subsystemId, id.jedecId[0], id.jedecId[1],
                  id.jedecId[2], static_cast<unsigned>(id.flashSize));
    return text;
}

std::string EncodeRecoveryRecord(const RecoveryRecord& r) {
    const RecoveryIdentity& id = r.identity;
    Json tables = Json::object();
    if (!r.customerConfig.empty()) {
        tables["customerConfiguration"] = Json{{"offset", Hex(layout::kCustomerConfigOffset, 4)},
                                               {"bytes", HexBytes(r.customerConfig)}};
    }
    if (!r.recordTable.empty()) {
        tables["firmwareRecord"] = Json{{"offset", Hex(layout::kRecordTableOffset, 4)},
                                        {"bytes", HexBytes(r.recordTable)}};
    }
    char jedec[16];
    std::snprintf(jedec, sizeof jedec, "%02X %02X %02X", id.jedecId[0], id.jedecId[1],
                  id.jedecId[2]);
    // The order of these fields is part of what the CRC covers. The version texts must be valid
    // UTF-8, since dump throws on anything else.
    Json out{{"format", kFormat},
             {"formatVersion", kFormatVersion},
             {"location", RecordLocationText(id.bus, id.device, id.function)},
             {"vendorId", Hex(id.vendorId, 4)},
             {"deviceId", Hex(id.deviceId, 4)},
             {"subsystemVendorId", Hex(id.subsystemVendorId, 4)},
             {"subsystemId", Hex(id.subsystemId, 4)},
             {"jedecId", jedec},
             {"flashSize", id.flashSize},
             {"flashVersion", r.flashVersion},
             {"imageVersion", r.imageVersion},
             {"tables", tables}};
    // Computed while the object still lacks the field, then appended last. The indentation and
    // final newline added below are not covered.
    out["crc32"] = Hex(ContentCrc(out), 8);
    return out.dump(2) + "\n";
}

bool DecodeRecoveryRecord(std::string_view text, RecoveryRecord& record, std::string& problem) {
    // With exceptions turned off, bad JSON comes back as a discarded value, tested next.
    const Json root = Json::parse(text.begin(), text.end(), nullptr, false);
    if (root.is_discarded() || !root.is_object()) {
        problem = "not a JSON object";
        return false;
    }
    const auto format = root.find("format");
    const auto version = root.find("formatVersion");
    if (format == root.end() || !format->is_string() ||
        format->get_ref<const std::string&>() != kFormat || version == root.end() ||
        !version->is_number_integer() || *version != kFormatVersion) {
        problem = "not a recovery record of this program's format";
        return false;
    }
    // Records written before the CRC was added have none; a CRC present must match.
    if (root.contains("crc32")) {
        std::uint32_t stored = 0;
        if (!ParseHexField(root, "crc32", 8, stored) || stored != ContentCrc(root)) {
            problem = "its CRC-32 does not match its content";
            return false;
        }
    }
    RecoveryRecord r;
    RecoveryIdentity& id = r.identity;
    std::uint32_t vendor = 0, device = 0, subVendor = 0, sub = 0;
    std::string location, jedec;
    const auto size = root.find("flashSize");
    const auto tables = root.find("tables");
    // The size must be an unsigned integer of at most 32 bits, which makes the later conversion to
    // uint32_t exact.
    if (!ParseText(root, "location", location) || !ParseHexField(root, "vendorId", 4, vendor) ||
        !ParseHexField(root, "deviceId", 4, device) ||
        !ParseHexField(root, "subsystemVendorId", 4, subVendor) ||
        !ParseHexField(root, "subsystemId", 4, sub) || !ParseText(root, "jedecId", jedec) ||
        size == root.end() || !size->is_number_unsigned() || *size > 0xFFFFFFFFull ||
        !ParseText(root, "flashVersion", r.flashVersion) ||
        !ParseText(root, "imageVersion", r.imageVersion) || tables == root.end() ||
        !tables->is_object()) {
        problem = "a field is missing or malformed";
        return false;
    }
    unsigned b = 0, d = 0, f = 0;
    char end = 0;
    if (location.size() != 7 ||
        std::sscanf(location.c_str(), "%2x:%2x.%1x%c", &b, &d, &f, &end) != 3 || d > 31 || f > 7 ||
        RecordLocationText(static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(d),
                           static_cast<std::uint8_t>(f)) != location) {
        problem = "malformed location";
        return false;
    }
    unsigned j0 = 0, j1 = 0, j2 = 0;
    // "EF 30 11" is 8 characters and gives three conversions; a fourth would mean leftover text.
    if (jedec.size() != 8 ||
        std::sscanf(jedec.c_str(), "%2x %2x %2x%c", &j0, &j1, &j2, &end) != 3) {
        problem = "malformed jedecId";
        return false;
    }
    // An unknown table fails the whole record instead of being dropped silently.
    for (const auto& [key, value] : tables->items()) {
        if (key != "customerConfiguration" && key != "firmwareRecord") {
            problem = "unknown table " + key;
            return false;
        }
    }
    if (!ParseTable(*tables, "customerConfiguration", layout::kCustomerConfigOffset,
                    layout::kCustomerConfigLength, r.customerConfig) ||
        !ParseTable(*tables, "firmwareRecord", layout::kRecordTableOffset,
                    layout::kRecordTableLength, r.recordTable)) {
        problem = "malformed table";
        return false;
    }
    id.bus = static_cast<std::uint8_t>(b);
    id.device = static_cast<std::uint8_t>(d);
    id.function = static_cast<std::uint8_t>(f);
    id.vendorId = static_cast<std::uint16_t>(vendor);
    id.deviceId = static_cast<std::uint16_t>(device);
    id.subsystemVendorId = static_cast<std::uint16_t>(subVendor);
    id.subsystemId = static_cast<std::uint16_t>(sub);
    id.jedecId = {static_cast<std::uint8_t>(j0), static_cast<std::uint8_t>(j1),
                  static_cast<std::uint8_t>(j2)};
    id.flashSize = size->get<std::uint32_t>();
    // The caller's record is first written here, after every check has passed.
    record = std::move(r);
    return true;
}

} // namespace nimbrel
