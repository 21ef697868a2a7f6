#include "app/BackupFile.h"

#include "flash/BoardJson.h"
#include "image/Checksums.h"
#include "platform/Hex.h"
#include "platform/RegularFile.h"
#include "platform/Utf8Path.h"

namespace nimbrel {

namespace {

// A sidecar is a handful of short fields, so this limit leaves ample room while a huge file given
// by mistake is not read into memory.
constexpr std::uint64_t kMaxSidecarBytes = 64 * 1024;

std::string OptionalText(const BoardJson& root, const char* name) {
    const auto it = root.find(name);
    return it != root.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// What a sidecar's shared field must look like, as its problem says.
const char* Wanted(BoardField field) {
    switch (field) {
    case BoardField::Location:
        return "a PCI location like \"03:00.0\"";
    case BoardField::Jedec:
        return "a 24-bit hex number like \"0xEF3011\"";
    default:
        return "a 16-bit hex number like \"0xE1A5\"";
    }
}

} // namespace

std::string SidecarJson(const BackupSidecar& s) {
    BoardJson out = BoardJson::object();
    PutBoardFields(out, {s.location, s.identity}, JedecSpelling::Number);
    out["flashPart"] = s.flashPart;
    out["size"] = s.identity.flashSize;
    out["crc32"] = Hex(s.crc32, 8);
    out["version"] = s.version;
    out["time"] = s.time;
    out["incomplete"] = s.incomplete;
    if (s.incomplete) {
        out["incompleteReason"] = s.incompleteReason;
    }
    return out.dump(2) + "\n";
}

bool ParseSidecar(std::string_view text, BackupSidecar& s, std::string& problem) {
    const std::optional<BoardJson> parsed = ParseBoardJson(text);
    if (!parsed) {
        problem = "the sidecar is not a JSON object";
        return false;
    }
    const BoardJson& root = *parsed;
    BackupSidecar out;
    auto field = [&](const char* name) -> const BoardJson* {
        const auto it = root.find(name);
        return it == root.end() ? nullptr : &*it;
    };
    auto bad = [&](const char* name, const char* want) {
        problem = std::string("the sidecar's \"") + name + "\" is missing or not " + want;
        return false;
    };
    BoardFields board;
    const std::vector<BoardField> faults =
        ReadBoardFields(root, HexSpelling::Loose, JedecSpelling::Number, board);
    if (!faults.empty()) {
        return bad(BoardFieldKey(faults.front()), Wanted(faults.front()));
    }
    out.location = board.location;
    out.identity = board.identity;
    const BoardJson* size = field("size");
    if (size == nullptr || !size->is_number_unsigned() || size->get<std::uint64_t>() == 0 ||
        size->get<std::uint64_t>() > kMaxBackupBytes) {
        return bad("size", "a length from 1 to 16777216");
    }
    out.identity.flashSize = size->get<std::uint32_t>();
    if (const BoardJson* f = field("crc32");
        f == nullptr || !ReadHexNumber(*f, 8, HexSpelling::Loose, out.crc32)) {
        return bad("crc32", "a 32-bit hex number like \"0x1A2B3C4D\"");
    }
    out.flashPart = OptionalText(root, "flashPart");
    out.version = OptionalText(root, "version");
    out.time = OptionalText(root, "time");
    if (const BoardJson* f = field("incomplete"); f != nullptr) {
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
    const std::uint32_t size = out.about.identity.flashSize;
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
