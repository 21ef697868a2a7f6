#include "platform/Utf8Path.h"
#include "sim/BenchParser.h"
#include "sim/FlashFile.h"

namespace nimbrel::sim {

namespace {

// In bytes the ceiling is 16384 * 1024 = 16777216, so the multiplication in ParseFlash fits 32
// bits for any size accepted from the file. The message for a zero sizeKB repeats this number as
// text and must change with it.
constexpr std::uint32_t kMaxSizeKB = 16384;
// One bound for all timing fields, each in its own unit: 1e6 allows 1000 seconds for a field in
// milliseconds but one second for byteProgramUs.
constexpr double kMaxTime = 1e6;

bool ParseTiming(const Json& value, const std::string& field, ChipTiming& out,
                 FieldErrors& errors) {
    if (!ExpectObject(value, field, errors) ||
        !CheckKnownFields(value, field,
                          {"pageProgramMs", "byteProgramUs", "sectorEraseMs", "chipEraseMsPerKB",
                           "statusWriteMs"},
                          errors)) {
        return false;
    }
    const std::pair<std::string_view, double*> fields[] = {
        {"pageProgramMs", &out.pageProgramMs}, {"byteProgramUs", &out.byteProgramUs},
        {"sectorEraseMs", &out.sectorEraseMs}, {"chipEraseMsPerKB", &out.chipEraseMsPerKB},
        {"statusWriteMs", &out.statusWriteMs},
    };
    for (const auto& [key, target] : fields) {
        if (const Json* v = FindField(value, key);
            v && !ReadReal(*v, FieldPath(field, key), kMaxTime, *target, errors)) {
            return false;
        }
    }
    return true;
}

// Both fields are required, since neither has a default that would mean anything. The address is
// compared with the real size from ParseFlash, not the part's nominal one: with sizeKB 512 the
// last valid address is 524287, and 524288 is refused.
bool ParseStuckBits(const Json& value, const std::string& field, std::uint32_t sizeBytes,
                    StuckBitsSpec& out, FieldErrors& errors) {
    if (!ExpectObject(value, field, errors) ||
        !CheckKnownFields(value, field, {"address", "mask"}, errors)) {
        return false;
    }
    const Json* address = FindField(value, "address");
    const Json* mask = FindField(value, "mask");
    if (!address) {
        return errors.Fail(FieldPath(field, "address"), "missing");
    }
    if (!mask) {
        return errors.Fail(FieldPath(field, "mask"), "missing");
    }
    if (!ReadU32(*address, FieldPath(field, "address"), out.address, errors) ||
        !ReadU8(*mask, FieldPath(field, "mask"), out.mask, errors)) {
        return false;
    }
    if (out.address >= sizeBytes) {
        return errors.Fail(FieldPath(field, "address"),
                           "lies outside the flash (" + std::to_string(sizeBytes) + " bytes)");
    }
    return true;
}

// Needs the final sizeBytes to check stuck-bit addresses, so it can run only after the size has
// been settled.
bool ParseFaults(const Json& value, const std::string& field, std::uint32_t sizeBytes,
                 FlashFaultSpec& out, FieldErrors& errors) {
    if (!ExpectObject(value, field, errors) ||
        !CheckKnownFields(value, field,
                          {"noAnswer", "stuckBits", "failFirstErases", "failFirstPrograms",
                           "busyStuck", "latchNeverSets"},
                          errors)) {
        return false;
    }
    const std::pair<std::string_view, bool*> flags[] = {
        {"noAnswer", &out.noAnswer},
        {"busyStuck", &out.busyStuck},
        {"latchNeverSets", &out.latchNeverSets},
    };
    for (const auto& [key, target] : flags) {
        if (const Json* v = FindField(value, key);
            v && !ReadBool(*v, FieldPath(field, key), *target, errors)) {
            return false;
        }
    }
    const std::pair<std::string_view, std::uint32_t*> counts[] = {
        {"failFirstErases", &out.failFirstErases},
        {"failFirstPrograms", &out.failFirstPrograms},
    };
    for (const auto& [key, target] : counts) {
        if (const Json* v = FindField(value, key);
            v && !ReadU32(*v, FieldPath(field, key), *target, errors)) {
            return false;
        }
    }
    // A single cell may be written as a bare object instead of an array of one. In an array each
    // item is reported under its own index, an empty array adds nothing, and repeated addresses
    // are kept as separate entries in file order.
    if (const Json* v = FindField(value, "stuckBits")) {
        const std::string path = FieldPath(field, "stuckBits");
        if (v->is_array()) {
            for (std::size_t i = 0; i < v->size(); ++i) {
                StuckBitsSpec cell;
                if (!ParseStuckBits((*v)[i], ItemPath(path, i), sizeBytes, cell, errors)) {
                    return false;
                }
                out.stuckBits.push_back(cell);
            }
        } else {
            StuckBitsSpec cell;
            if (!ParseStuckBits(*v, path, sizeBytes, cell, errors)) {
                return false;
            }
            out.stuckBits.push_back(cell);
        }
    }
    return true;
}

// A persisted name may not climb out of the state folder.
bool StaysInside(const std::filesystem::path& name) {
    // has_root_name also catches Windows names such as "C:image.bin", which are relative to a
    // drive's current folder and so not absolute, yet would replace the state folder when joined
    // to it.
    if (name.is_absolute() || name.has_root_name()) {
        return false;
    }
    // Compares whole path parts, so "a..b.bin" passes, while "sub/../x.bin" is refused even though
    // it would resolve inside the folder.
    for (const auto& part : name) {
        if (part == "..") {
            return false;
        }
    }
    return true;
}

// Decides where the first contents come from and, for a file, which path the spec carries. The two
// can differ: with a separate state folder, out.file names the copy kept there even when the bytes
// were loaded from beside the bench file.
bool ParseContent(const Json& value, const std::string& field, const BenchPaths& paths,
                  std::uint32_t sizeBytes, FlashContentSpec& out, FieldErrors& errors) {
    if (value.is_string()) {
        if (value.get_ref<const std::string&>() != "erased") {
            return errors.Fail(field,
                               "expected \"erased\", { \"fill\": ... } or { \"file\": ... }");
        }
        out.kind = FlashContentSpec::Kind::Erased;
        return true;
    }
    if (!value.is_object()) {
        return errors.Fail(field, "expected \"erased\", { \"fill\": ... } or { \"file\": ... }");
    }
    if (!CheckKnownFields(value, field, {"fill", "file", "persist"}, errors)) {
        return false;
    }
    const Json* fill = FindField(value, "fill");
    const Json* file = FindField(value, "file");
    const Json* persist = FindField(value, "persist");
    // True when both are given or neither is, so one test covers both mistakes. An object holding
    // only persist ends here too.
    if ((fill != nullptr) == (file != nullptr)) {
        return errors.Fail(field, "give either \"fill\" or \"file\"");
    }
    if (fill) {
        // Tests for presence, not value: even "persist": false is refused beside a fill.
        if (persist) {
            return errors.Fail(FieldPath(field, "persist"), "needs a \"file\"");
        }
        out.kind = FlashContentSpec::Kind::Fill;
        return ReadU8(*fill, FieldPath(field, "fill"), out.fill, errors);
    }
    std::string name;
    const std::string filePath = FieldPath(field, "file");
    if (!ReadText(*file, filePath, name, errors)) {
        return false;
    }
    if (name.empty()) {
        return errors.Fail(filePath, "empty file name");
    }
    // Must be read before a path is chosen, because persist helps decide which folder the name
    // belongs to.
    if (persist && !ReadBool(*persist, FieldPath(field, "persist"), out.persist, errors)) {
        return false;
    }
    out.kind = FlashContentSpec::Kind::File;
    std::string problem;
    // Applies only when persisted state lives apart from the bench folder. Otherwise, or without
    // persist, the file is taken from beside the bench file and has to exist.
    if (out.persist && paths.stateApart) {
        if (!StaysInside(name)) {
            return errors.Fail(filePath, "a persisted file must stay inside the current directory");
        }
        out.file = paths.stateDir / PathFromUtf8(name);
        std::error_code ec;
        // A kept copy takes precedence over the file beside the bench file, so contents carry over
        // from one run to the next. If the copy can't be read or is too large, that is an error,
        // not a reason to fall back to the initial file.
        if (std::filesystem::exists(out.file, ec)) {
            if (!ReadFlashFile(out.file, sizeBytes, out.fileBytes, problem)) {
                return errors.Fail(filePath, Utf8FromPath(out.file) + ": " + problem);
            }
            return true;
        }
        // Not kept yet: start from the file beside the bench file, or erased without one.
        const std::filesystem::path initial = paths.benchDir / PathFromUtf8(name);
        // Missing in both places is not an error: the kind stays File with no bytes, and out.file
        // still names the place in the state folder.
        if (!std::filesystem::exists(initial, ec)) {
            out.fileBytes.clear();
            return true;
        }
        if (!ReadFlashFile(initial, sizeBytes, out.fileBytes, problem)) {
            return errors.Fail(filePath, Utf8FromPath(initial) + ": " + problem);
        }
        return true;
    }
    out.file = paths.benchDir / PathFromUtf8(name);
    if (!ReadFlashFile(out.file, sizeBytes, out.fileBytes, problem)) {
        return errors.Fail(filePath, Utf8FromPath(out.file) + ": " + problem);
    }
    return true;
}

} // namespace

bool ParseFlash(const Json& value, const std::string& field, const BenchPaths& paths,
                FlashSpec& out, FieldErrors& errors) {
    if (!ExpectObject(value, field, errors) ||
        !CheckKnownFields(value, field,
                          {"part", "id", "sizeKB", "pageSize", "content", "jedecAnswer",
                           "signatureAnswer", "protectedAtPowerUp", "timing", "faults"},
                          errors)) {
        return false;
    }
    const Json* part = FindField(value, "part");
    const Json* id = FindField(value, "id");
    if (part && id) {
        return errors.Fail(field, "give either \"part\" or \"id\", not both");
    }
    if (!part && !id) {
        return errors.Fail(FieldPath(field, "part"), "missing (or give \"id\")");
    }
    if (part) {
        std::string name;
        if (!ReadText(*part, FieldPath(field, "part"), name, errors)) {
            return false;
        }
        const BenchChip* chip = FindBenchChip(name);
        if (!chip) {
            return errors.Fail(FieldPath(field, "part"), "unknown part " + Quoted(name));
        }
        out.chip = *chip;
        out.listed = true;
    } else {
        std::array<std::uint8_t, 3> bytes{};
        if (!ReadByteList(*id, FieldPath(field, "id"), 3, bytes.data(), errors)) {
            return false;
        }
        out.chip = GenericChip(bytes);
        out.listed = false;
    }

    out.timing = out.chip.timing;
    std::uint32_t sizeKB = out.chip.sizeKB;
    if (const Json* v = FindField(value, "sizeKB")) {
        std::uint64_t n = 0;
        if (!ReadUnsigned(*v, FieldPath(field, "sizeKB"), kMaxSizeKB, n, errors)) {
            return false;
        }
        if (n == 0) {
            return errors.Fail(FieldPath(field, "sizeKB"), "must be 1 to 16384");
        }
        sizeKB = static_cast<std::uint32_t>(n);
    }
    out.sizeBytes = sizeKB * 1024;
    out.program = out.chip.program;
    out.pageSize = out.chip.pageSize;
    if (const Json* v = FindField(value, "pageSize")) {
        std::uint64_t n = 0;
        if (!ReadUnsigned(*v, FieldPath(field, "pageSize"), out.sizeBytes, n, errors)) {
            return false;
        }
        if (n == 0) {
            return errors.Fail(FieldPath(field, "pageSize"), "must be at least 1");
        }
        out.pageSize = static_cast<std::uint32_t>(n);
        // A one-byte page is a chip that programs byte by byte.
        out.program = n == 1 ? ProgramMode::Byte : ProgramMode::Page;
    }
    if (out.pageSize == 0 || out.pageSize > out.sizeBytes) {
        return errors.Fail(FieldPath(field, "pageSize"), "larger than the flash");
    }

    for (auto [key, target] :
         {std::pair<std::string_view, std::optional<std::array<std::uint8_t, 3>>*>{
              "jedecAnswer", &out.jedecAnswer},
          {"signatureAnswer", &out.signatureAnswer}}) {
        if (const Json* v = FindField(value, key)) {
            std::array<std::uint8_t, 3> bytes{};
            if (!ReadByteList(*v, FieldPath(field, key), 3, bytes.data(), errors)) {
                return false;
            }
            *target = bytes;
        }
    }
    if (const Json* v = FindField(value, "protectedAtPowerUp");
        v &&
        !ReadBool(*v, FieldPath(field, "protectedAtPowerUp"), out.protectedAtPowerUp, errors)) {
        return false;
    }
    if (const Json* v = FindField(value, "timing");
        v && !ParseTiming(*v, FieldPath(field, "timing"), out.timing, errors)) {
        return false;
    }
    if (const Json* v = FindField(value, "faults");
        v && !ParseFaults(*v, FieldPath(field, "faults"), out.sizeBytes, out.faults, errors)) {
        return false;
    }
    if (const Json* v = FindField(value, "content");
        v &&
        !ParseContent(*v, FieldPath(field, "content"), paths, out.sizeBytes, out.content, errors)) {
        return false;
    }
    return true;
}

} // namespace nimbrel::sim
