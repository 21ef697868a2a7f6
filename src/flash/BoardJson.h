#pragma once
// The JSON of the files that name a board, backup sidecars and recovery records: one reader
// and writer of the fields they share (location, IDs, JEDEC ID, hex numbers and bytes). Each
// file keeps its own field order and spellings, so files stored by earlier versions still read.

#include "hw/BoardIdentity.h"
#include "platform/PciLocation.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

using BoardJson = nlohmann::ordered_json;

// How a file spells its "0x" numbers: records exactly as written ("0x" and all digits),
// sidecars also as a hand may write them ("0x" or "0X", 1 to all digits).
enum class HexSpelling { AsWritten, Loose };
// How a file spells the JEDEC ID: "EF 30 11" in records, "0xEF3011" in sidecars.
enum class JedecSpelling { SpacedBytes, Number };

struct BoardFields {
    PciLocation location;
    BoardIdentity identity; // flashSize is the caller's: its key differs between the files
};

// The object in text, or nullopt when it is no JSON object.
std::optional<BoardJson> ParseBoardJson(std::string_view text);

// "location", "vendorId", "deviceId", "subsystemVendorId", "subsystemId" and "jedecId", in
// this order.
void PutBoardFields(BoardJson& out, const BoardFields& fields, JedecSpelling jedec);

// A shared field a file got wrong (missing or malformed).
enum class BoardField { Location, VendorId, DeviceId, SubsystemVendorId, SubsystemId, Jedec };
const char* BoardFieldKey(BoardField field);

// Reads the fields PutBoardFields writes and returns the ones missing or malformed, in the
// order above: each file reports them in its own way. With HexSpelling::AsWritten the location
// must be written as this program writes it (upper-case hex).
std::vector<BoardField> ReadBoardFields(const BoardJson& in, HexSpelling hex, JedecSpelling jedec,
                                        BoardFields& fields);

// A "0x" number of at most `digits` hex digits.
bool ReadHexNumber(const BoardJson& field, int digits, HexSpelling hex, std::uint32_t& value);

// Upper-case hex, two digits a byte: "A55A00FF".
std::string HexBytesText(std::span<const std::uint8_t> bytes);
// False unless text is pairs of hex digits (either case).
bool ParseHexBytes(std::string_view text, std::vector<std::uint8_t>& out);

} // namespace nimbrel
