#include "update/RecoveryRecord.h"

#include "flash/BoardJson.h"
#include "image/ImageLayout.h"
#include "platform/Hex.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>

namespace nimbrel {

namespace {

constexpr std::string_view kFormat = "nimbrelwin recovery record";
constexpr int kFormatVersion = 1;
constexpr std::size_t kMaxVersionText = 254;

bool ParseHexField(const BoardJson& object, const char* key, int digits, std::uint32_t& out) {
    const auto it = object.find(key);
    return it != object.end() && ReadHexNumber(*it, digits, HexSpelling::AsWritten, out);
}

bool ParseText(const BoardJson& object, const char* key, std::string& out) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return false;
    }
    out = it->get<std::string>();
    return out.size() <= kMaxVersionText && out.find_first_of("\r\n") == std::string::npos;
}

// A kept table: its offset must be the table's and its length 1 to the table's length.
bool ParseTable(const BoardJson& tables, const char* key, std::uint32_t offset,
                std::uint32_t length, std::vector<std::uint8_t>& out) {
    const auto it = tables.find(key);
    if (it == tables.end()) {
        out.clear();
        return true;
    }
    std::uint32_t at = 0;
    const auto bytes = it->is_object() ? it->find("bytes") : it->end();
    if (!it->is_object() || it->size() != 2 || !ParseHexField(*it, "offset", 4, at) ||
        at != offset || bytes == it->end() || !bytes->is_string() ||
        !ParseHexBytes(bytes->get_ref<const std::string&>(), out)) {
        return false;
    }
    return !out.empty() && out.size() <= length;
}

// CRC-32 of the record's fields other than the CRC itself and the location, in their order:
// a changed byte anywhere else is caught, whatever the file's layout, while an operator may
// move a record to a board's new location by hand.
std::uint32_t ContentCrc(BoardJson record) {
    record.erase("crc32");
    record.erase("location");
    const std::string text = record.dump();
    return static_cast<std::uint32_t>(
        ::crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

} // namespace

std::string RecoveryRecordName(PciLocation at) {
    char text[32];
    std::snprintf(text, sizeof text, "%02X-%02X-%X", at.bus, at.device, at.function);
    return std::string(text) + ".json";
}

std::string EncodeRecoveryRecord(const RecoveryRecord& r) {
    BoardJson tables = BoardJson::object();
    if (!r.customerConfig.empty()) {
        tables["customerConfiguration"] =
            BoardJson{{"offset", Hex(layout::kCustomerConfigOffset, 4)},
                      {"bytes", HexBytesText(r.customerConfig)}};
    }
    if (!r.recordTable.empty()) {
        tables["firmwareRecord"] = BoardJson{{"offset", Hex(layout::kRecordTableOffset, 4)},
                                             {"bytes", HexBytesText(r.recordTable)}};
    }
    BoardJson out{{"format", kFormat}, {"formatVersion", kFormatVersion}};
    PutBoardFields(out, {r.location, r.identity}, JedecSpelling::SpacedBytes);
    out["flashSize"] = r.identity.flashSize;
    out["flashVersion"] = r.flashVersion;
    out["imageVersion"] = r.imageVersion;
    out["tables"] = tables;
    out["crc32"] = Hex(ContentCrc(out), 8);
    return out.dump(2) + "\n";
}

bool DecodeRecoveryRecord(std::string_view text, RecoveryRecord& record, std::string& problem) {
    const std::optional<BoardJson> parsed = ParseBoardJson(text);
    if (!parsed) {
        problem = "not a JSON object";
        return false;
    }
    const BoardJson& root = *parsed;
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
    BoardFields board;
    const std::vector<BoardField> faults =
        ReadBoardFields(root, HexSpelling::AsWritten, JedecSpelling::SpacedBytes, board);
    const auto faulty = [&](BoardField f) {
        return std::find(faults.begin(), faults.end(), f) != faults.end();
    };
    std::string location, jedec;
    const auto size = root.find("flashSize");
    const auto tables = root.find("tables");
    if (!ParseText(root, "location", location) || faulty(BoardField::VendorId) ||
        faulty(BoardField::DeviceId) || faulty(BoardField::SubsystemVendorId) ||
        faulty(BoardField::SubsystemId) || !ParseText(root, "jedecId", jedec) ||
        size == root.end() || !size->is_number_unsigned() || *size > 0xFFFFFFFFull ||
        !ParseText(root, "flashVersion", r.flashVersion) ||
        !ParseText(root, "imageVersion", r.imageVersion) || tables == root.end() ||
        !tables->is_object()) {
        problem = "a field is missing or malformed";
        return false;
    }
    if (faulty(BoardField::Location)) {
        problem = "malformed location";
        return false;
    }
    if (faulty(BoardField::Jedec)) {
        problem = "malformed jedecId";
        return false;
    }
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
    r.location = board.location;
    r.identity = board.identity;
    r.identity.flashSize = size->get<std::uint32_t>();
    record = std::move(r);
    return true;
}

} // namespace nimbrel
