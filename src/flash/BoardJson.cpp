#include "flash/BoardJson.h"

#include "platform/Hex.h"

#include <cstddef>
#include <cstdio>
#include <iterator>

namespace nimbrel {

namespace {

std::optional<PciLocation> ReadLocation(const BoardJson& in, HexSpelling hex) {
    const auto it = in.find("location");
    if (it == in.end() || !it->is_string()) {
        return std::nullopt;
    }
    const std::string& text = it->get_ref<const std::string&>();
    const std::optional<PciLocation> at = ParseLocation(text);
    if (!at || (hex == HexSpelling::AsWritten && at->ToString() != text)) {
        return std::nullopt;
    }
    return at;
}

std::optional<std::array<std::uint8_t, 3>> ReadJedec(const BoardJson& in, HexSpelling hex,
                                                     JedecSpelling jedec) {
    const auto it = in.find("jedecId");
    if (it == in.end() || !it->is_string()) {
        return std::nullopt;
    }
    if (jedec == JedecSpelling::Number) {
        std::uint32_t value = 0;
        if (!ReadHexNumber(*it, 6, hex, value)) {
            return std::nullopt;
        }
        return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(value >> 16),
                                           static_cast<std::uint8_t>(value >> 8),
                                           static_cast<std::uint8_t>(value)};
    }
    const std::string& text = it->get_ref<const std::string&>();
    unsigned j0 = 0, j1 = 0, j2 = 0;
    char end = 0;
    if (text.size() != 8 || std::sscanf(text.c_str(), "%2x %2x %2x%c", &j0, &j1, &j2, &end) != 3) {
        return std::nullopt;
    }
    return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(j0), static_cast<std::uint8_t>(j1),
                                       static_cast<std::uint8_t>(j2)};
}

} // namespace

std::optional<BoardJson> ParseBoardJson(std::string_view text) {
    BoardJson root = BoardJson::parse(text.begin(), text.end(), nullptr, false);
    if (root.is_discarded() || !root.is_object()) {
        return std::nullopt;
    }
    return root;
}

void PutBoardFields(BoardJson& out, const BoardFields& f, JedecSpelling jedec) {
    const BoardIdentity& id = f.identity;
    out["location"] = f.location.ToString();
    out["vendorId"] = Hex(id.vendorId, 4);
    out["deviceId"] = Hex(id.deviceId, 4);
    out["subsystemVendorId"] = Hex(id.subsystemVendorId, 4);
    out["subsystemId"] = Hex(id.subsystemId, 4);
    if (jedec == JedecSpelling::Number) {
        out["jedecId"] = Hex(JedecNumber(id.jedecId), 6);
    } else {
        char text[16];
        std::snprintf(text, sizeof text, "%02X %02X %02X", id.jedecId[0], id.jedecId[1],
                      id.jedecId[2]);
        out["jedecId"] = text;
    }
}

const char* BoardFieldKey(BoardField field) {
    // In BoardField's order.
    static constexpr const char* kKeys[] = {"location",          "vendorId",    "deviceId",
                                            "subsystemVendorId", "subsystemId", "jedecId"};
    const auto i = static_cast<std::size_t>(field);
    return i < std::size(kKeys) ? kKeys[i] : "";
}

std::vector<BoardField> ReadBoardFields(const BoardJson& in, HexSpelling hex, JedecSpelling jedec,
                                        BoardFields& fields) {
    std::vector<BoardField> faults;
    BoardFields out;
    if (const auto at = ReadLocation(in, hex)) {
        out.location = *at;
    } else {
        faults.push_back(BoardField::Location);
    }
    struct Id16 {
        BoardField field;
        std::uint16_t* target;
    };
    BoardIdentity& id = out.identity;
    for (const Id16& f :
         {Id16{BoardField::VendorId, &id.vendorId}, Id16{BoardField::DeviceId, &id.deviceId},
          Id16{BoardField::SubsystemVendorId, &id.subsystemVendorId},
          Id16{BoardField::SubsystemId, &id.subsystemId}}) {
        const auto it = in.find(BoardFieldKey(f.field));
        std::uint32_t value = 0;
        if (it == in.end() || !ReadHexNumber(*it, 4, hex, value)) {
            faults.push_back(f.field);
        } else {
            *f.target = static_cast<std::uint16_t>(value);
        }
    }
    if (const auto jedecId = ReadJedec(in, hex, jedec)) {
        id.jedecId = *jedecId;
    } else {
        faults.push_back(BoardField::Jedec);
    }
    if (faults.empty()) {
        id.flashSize = fields.identity.flashSize;
        fields = out;
    }
    return faults;
}

bool ReadHexNumber(const BoardJson& field, int digits, HexSpelling hex, std::uint32_t& value) {
    if (!field.is_string()) {
        return false;
    }
    const std::string& text = field.get_ref<const std::string&>();
    const std::size_t most = static_cast<std::size_t>(digits) + 2;
    const bool lengthFits = hex == HexSpelling::AsWritten ? text.size() == most
                                                          : text.size() >= 3 && text.size() <= most;
    const bool prefixFits = text.size() >= 2 && text[0] == '0' &&
                            (text[1] == 'x' || (hex == HexSpelling::Loose && text[1] == 'X'));
    if (!lengthFits || !prefixFits) {
        return false;
    }
    std::uint32_t v = 0;
    for (std::size_t i = 2; i < text.size(); ++i) {
        const int d = HexDigit(text[i]);
        if (d < 0) {
            return false;
        }
        v = v << 4 | static_cast<std::uint32_t>(d);
    }
    value = v;
    return true;
}

std::string HexBytesText(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 0x0F]);
    }
    return text;
}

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

} // namespace nimbrel
