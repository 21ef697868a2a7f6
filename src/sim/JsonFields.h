#pragma once
// Reading bench file fields: numbers as JSON numbers or "0x.." strings, byte lists as hex pairs,
// every failure a message that names the file and the field.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace nimbrel::sim {

using Json = nlohmann::json;

// Keeps the first failure as "<source>: <field>: <message>".
class FieldErrors {
  public:
    explicit FieldErrors(std::string source) : source_(std::move(source)) {}
    // Always returns false, so a reader can `return errors.Fail(...)`.
    bool Fail(std::string_view field, std::string_view message);
    const std::string& Message() const { return message_; }
    const std::string& Source() const { return source_; }

  private:
    std::string source_;
    std::string message_;
};

// Outside text in double quotes, fit to echo in a message (escaped, length bounded).
std::string Quoted(std::string_view text);

// "parent.key", or "key" at the top level.
std::string FieldPath(const std::string& parent, std::string_view key);
// "parent[index]".
std::string ItemPath(const std::string& parent, std::size_t index);

bool ExpectObject(const Json& value, const std::string& field, FieldErrors& errors);
// Fails on the first member whose name is not in known.
bool CheckKnownFields(const Json& object, const std::string& field,
                      std::initializer_list<std::string_view> known, FieldErrors& errors);
// The member, or nullptr.
const Json* FindField(const Json& object, std::string_view key);

bool ReadUnsigned(const Json& value, const std::string& field, std::uint64_t max,
                  std::uint64_t& out, FieldErrors& errors);
bool ReadU8(const Json& value, const std::string& field, std::uint8_t& out, FieldErrors& errors);
bool ReadU16(const Json& value, const std::string& field, std::uint16_t& out, FieldErrors& errors);
bool ReadU32(const Json& value, const std::string& field, std::uint32_t& out, FieldErrors& errors);
// A finite number from 0 to max (JSON number or hex string).
bool ReadReal(const Json& value, const std::string& field, double max, double& out,
              FieldErrors& errors);
bool ReadBool(const Json& value, const std::string& field, bool& out, FieldErrors& errors);
bool ReadText(const Json& value, const std::string& field, std::string& out, FieldErrors& errors);
// A plain file name (no folder, no drive): nothing a bench file could point elsewhere with.
bool ReadPlainFileName(const Json& value, const std::string& field, std::string& out,
                       FieldErrors& errors);
// Exactly count hex pairs separated by spaces: "AB CD EF".
bool ReadByteList(const Json& value, const std::string& field, std::size_t count, std::uint8_t* out,
                  FieldErrors& errors);

} // namespace nimbrel::sim
