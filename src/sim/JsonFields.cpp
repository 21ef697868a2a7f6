#include "sim/JsonFields.h"

#include "platform/Hex.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace nimbrel::sim {

namespace {

// Counted in input bytes. Each may grow to four characters when escaped, so the result has at most
// 261 characters with the dots and quotes.
constexpr std::size_t kMaxQuoted = 64;

// "0x" and 1 to 16 hex digits.
bool ParseHexString(std::string_view s, std::uint64_t& out) {
    // The length test comes first so that s[0] and s[1] exist. Sixteen digits of 4 bits fill v
    // exactly, so the shift below loses nothing.
    if (s.size() < 3 || s.size() > 18 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) {
        return false;
    }
    std::uint64_t v = 0;
    for (char c : s.substr(2)) {
        int d = HexDigit(c);
        if (d < 0) {
            return false;
        }
        // "0x1F" gives 1 after the first digit, then (1 << 4) | 15 = 31.
        v = (v << 4) | static_cast<std::uint64_t>(d);
    }
    out = v;
    return true;
}

} // namespace

std::string Quoted(std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string q = "\"";
    for (std::size_t i = 0; i < s.size() && i < kMaxQuoted; ++i) {
        // Unsigned, so that a byte of 0x80 or more gives a table index from 8 to 15 and not a
        // negative one.
        auto c = static_cast<unsigned char>(s[i]);
        // The backslash is escaped too, so a literal \x41 in the input can't be mistaken for an
        // escape. A line feed comes out as \x0A.
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
            q += "\\x";
            q += kHex[c >> 4];
            q += kHex[c & 15];
        } else {
            q += static_cast<char>(c);
        }
    }
    if (s.size() > kMaxQuoted) {
        q += "...";
    }
    q += '"';
    return q;
}

namespace {

const char* KindName(const Json& v) {
    switch (v.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::object:
        return "an object";
    case Json::value_t::array:
        return "a list";
    case Json::value_t::string:
        return "a string";
    case Json::value_t::boolean:
        return "true/false";
    // Signed, unsigned and floating-point numbers are separate types in the library but read the
    // same to the user.
    default:
        return "a number";
    }
}

} // namespace

// An empty message_ means no failure so far. Once set it holds at least the ": " after the source,
// so later calls can't replace it.
bool FieldErrors::Fail(std::string_view field, std::string_view message) {
    if (message_.empty()) {
        message_ = source_;
        message_ += ": ";
        if (!field.empty()) {
            message_ += field;
            message_ += ": ";
        }
        message_ += message;
    }
    return false;
}

std::string FieldPath(const std::string& parent, std::string_view key) {
    if (parent.empty()) {
        return std::string(key);
    }
    return parent + "." + std::string(key);
}

std::string ItemPath(const std::string& parent, std::size_t index) {
    return parent + "[" + std::to_string(index) + "]";
}

bool ExpectObject(const Json& value, const std::string& field, FieldErrors& errors) {
    if (!value.is_object()) {
        return errors.Fail(field.empty() ? "top level" : field,
                           std::string("expected an object, found ") + KindName(value));
    }
    return true;
}

// The value must already be an object, because it.key() throws for other kinds. Members are walked
// in the library's sorted key order, so the unknown field named is the first by name, not by place
// in the file.
bool CheckKnownFields(const Json& object, const std::string& field,
                      std::initializer_list<std::string_view> known, FieldErrors& errors) {
    for (auto it = object.begin(); it != object.end(); ++it) {
        const std::string& key = it.key();
        if (std::find(known.begin(), known.end(), key) == known.end()) {
            return errors.Fail(field.empty() ? "top level" : field, "unknown field " + Quoted(key));
        }
    }
    return true;
}

// The pointer refers into object and is valid while that member exists. A member that is present
// but null gives a pointer to a null value, not nullptr.
const Json* FindField(const Json& object, std::string_view key) {
    auto it = object.find(std::string(key));
    return it == object.end() ? nullptr : &*it;
}

bool ReadUnsigned(const Json& value, const std::string& field, std::uint64_t max,
                  std::uint64_t& out, FieldErrors& errors) {
    std::uint64_t v = 0;
    // This test must come before is_number_integer, which is also true for unsigned numbers.
    // Parsed integers without a minus sign are stored as unsigned, so the next branch is left with
    // the negative ones.
    if (value.is_number_unsigned()) {
        v = value.get<std::uint64_t>();
    } else if (value.is_number_integer()) {
        return errors.Fail(field, "must not be negative");
    } else if (value.is_number_float()) {
        double d = value.get<double>();
        // 1e3 passes as 1000, while 1.5 fails the floor test. The 1.8e19 limit lies just below
        // 2^64 and keeps the cast below within range, since converting a larger double is
        // undefined.
        if (!std::isfinite(d) || d < 0 || d != std::floor(d) || d > 1.8e19) {
            return errors.Fail(field, "expected a whole number from 0 to " + std::to_string(max));
        }
        v = static_cast<std::uint64_t>(d);
    } else if (value.is_string()) {
        if (!ParseHexString(value.get_ref<const std::string&>(), v)) {
            return errors.Fail(field, "expected a number or a hex string like \"0x1F\", found " +
                                          Quoted(value.get_ref<const std::string&>()));
        }
    } else {
        return errors.Fail(field, std::string("expected a number or a hex string like \"0x1F\", "
                                              "found ") +
                                      KindName(value));
    }
    // One check for all the number forms, so "0x100" and 256 both fail for a max of 255.
    if (v > max) {
        return errors.Fail(field, "value " + std::to_string(v) + " is out of range 0.." +
                                      std::to_string(max));
    }
    out = v;
    return true;
}

// The narrow readers give ReadUnsigned their type's largest value as max, so the cast after it
// drops no bits.
bool ReadU8(const Json& value, const std::string& field, std::uint8_t& out, FieldErrors& errors) {
    std::uint64_t v = 0;
    if (!ReadUnsigned(value, field, 0xFF, v, errors)) {
        return false;
    }
    out = static_cast<std::uint8_t>(v);
    return true;
}

bool ReadU16(const Json& value, const std::string& field, std::uint16_t& out, FieldErrors& errors) {
    std::uint64_t v = 0;
    if (!ReadUnsigned(value, field, 0xFFFF, v, errors)) {
        return false;
    }
    out = static_cast<std::uint16_t>(v);
    return true;
}

bool ReadU32(const Json& value, const std::string& field, std::uint32_t& out, FieldErrors& errors) {
    std::uint64_t v = 0;
    if (!ReadUnsigned(value, field, 0xFFFFFFFFu, v, errors)) {
        return false;
    }
    out = static_cast<std::uint32_t>(v);
    return true;
}

bool ReadReal(const Json& value, const std::string& field, double max, double& out,
              FieldErrors& errors) {
    double d = 0;
    if (value.is_number()) {
        d = value.get<double>();
    } else if (value.is_string()) {
        std::uint64_t v = 0;
        if (!ParseHexString(value.get_ref<const std::string&>(), v)) {
            return errors.Fail(field, "expected a number, found " +
                                          Quoted(value.get_ref<const std::string&>()));
        }
        // A hex string gives its integer value: "0x10" is 16.0. Values above 2^53 may be rounded
        // to the nearest double.
        d = static_cast<double>(v);
    } else {
        return errors.Fail(field, std::string("expected a number, found ") + KindName(value));
    }
    if (!std::isfinite(d) || d < 0 || d > max) {
        return errors.Fail(field, "expected a number from 0 to " + std::to_string(max));
    }
    out = d;
    return true;
}

bool ReadBool(const Json& value, const std::string& field, bool& out, FieldErrors& errors) {
    // Strict: 0, 1 and "true" are refused.
    if (!value.is_boolean()) {
        return errors.Fail(field, std::string("expected true or false, found ") + KindName(value));
    }
    out = value.get<bool>();
    return true;
}

bool ReadText(const Json& value, const std::string& field, std::string& out, FieldErrors& errors) {
    if (!value.is_string()) {
        return errors.Fail(field, std::string("expected a string, found ") + KindName(value));
    }
    out = value.get<std::string>();
    return true;
}

bool ReadPlainFileName(const Json& value, const std::string& field, std::string& out,
                       FieldErrors& errors) {
    if (!ReadText(value, field, out, errors)) {
        return false;
    }
    if (out.empty() || out == "." || out == ".." ||
        out.find_first_of("/\\:") != std::string::npos) {
        return errors.Fail(field, "must be a plain file name");
    }
    return true;
}

// Bytes are stored as they are parsed, so on failure out may hold the first pairs already. It
// needs room for count bytes. A count of 0 accepts an empty string or one of spaces alone.
bool ReadByteList(const Json& value, const std::string& field, std::size_t count, std::uint8_t* out,
                  FieldErrors& errors) {
    const std::string expected =
        "expected " + std::to_string(count) + " hex byte pairs separated by spaces";
    if (!value.is_string()) {
        return errors.Fail(field, expected + ", found " + KindName(value));
    }
    const auto& s = value.get_ref<const std::string&>();
    std::size_t n = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] == ' ') {
            ++i;
            continue;
        }
        int hi = HexDigit(s[i]);
        int lo = i + 1 < s.size() ? HexDigit(s[i + 1]) : -1;
        // A pair must be followed by a space or the end, so "ABCD" fails where "AB CD" gives 0xAB,
        // 0xCD.
        bool endsPair = i + 2 >= s.size() || s[i + 2] == ' ';
        // The n == count test stops a surplus pair before it is written past the end of out.
        if (hi < 0 || lo < 0 || !endsPair || n == count) {
            return errors.Fail(field, expected + ", found " + Quoted(s));
        }
        out[n++] = static_cast<std::uint8_t>(hi * 16 + lo);
        i += 2;
    }
    if (n != count) {
        return errors.Fail(field, expected + ", found " + Quoted(s));
    }
    return true;
}

} // namespace nimbrel::sim
