// mkimage: writes a firmware image of a given size and version, valid or broken in one
// named way, for the bench, the tests and the demo.

#include "app/Version.h"
#include "image/ImageBuilder.h"
#include "image/ValidateImage.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using nimbrel::ImageDefect;

// The stream is a parameter because help that was asked for goes to standard output, while main
// sends the same text to standard error ahead of a failure message.
void PrintUsage(std::ostream& out) {
    out << "usage: nimbrel-mkimage --out FILE [--size BYTES] [--image-version \"12 34 56 00 01 "
           "02\"]\n"
           "                       [--fill BYTE | --seed N] [--break DEFECT]\n"
           "       nimbrel-mkimage -h|--help | -V|--version\n"
           "  --out            the image file to write (replaced)\n"
           "  --size           image length; decimal, 0x hex, or with a K suffix (default 64K)\n"
           "  --image-version  the six version bytes the device readout shows\n"
           "  --fill           one byte for all uninterpreted content\n"
           "  --seed           seed of the pseudo-random content (default 1)\n"
           "  --break          build the image broken in one way:\n"
           "                  ";
    // The names come from the image library's own list, so a defect added there shows up here
    // without touching the text above.
    for (const ImageDefect defect : nimbrel::AllImageDefects()) {
        out << ' ' << nimbrel::ImageDefectName(defect);
    }
    out << "\n";
}

// Shared by the numeric options; each caller then applies its own upper limit. The K suffix comes
// off first, then the hex prefix, so both may be combined: "64K" gives 65536 and "0x10K" gives
// 16384. Signs, spaces and trailing text are refused. On false, value may already have been
// overwritten and must not be used.
bool ParseNumber(std::string_view text, std::uint64_t& value) {
    std::uint64_t scale = 1;
    if (!text.empty() && (text.back() == 'K' || text.back() == 'k')) {
        scale = 1024;
        text.remove_suffix(1);
    }
    int base = 10;
    // A bare "0x" is too short for this branch; it stays decimal and fails below, because parsing
    // stops at the 'x'.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) {
        return false;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // from_chars succeeds on a leading number alone, so "12ab" would pass as 12 without the check
    // on end.
    if (error != std::errc{} || end != text.data() + text.size()) {
        return false;
    }
    // Dividing the limit avoids a multiplication that could wrap unnoticed. With K, the largest
    // number accepted is 2^54 - 1.
    if (value > UINT64_MAX / scale) {
        return false;
    }
    value *= scale;
    return true;
}

// Returns the exit status, so main can print and leave in one statement.
int Fail(std::string_view message) {
    std::cerr << "nimbrel-mkimage: " << message << "\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    nimbrel::ImageRecipe recipe;
    std::string out;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            PrintUsage(std::cout);
            return 0;
        }
        // "--version" with a value is the image version's old spelling, kept for scripts.
        const bool nextIsValue = i + 1 < argc && !std::string_view(argv[i + 1]).starts_with("-");
        // "--version" is decided by what follows it: last on the line or before another option it
        // prints the product version, otherwise it falls through to the --image-version branch.
        if (arg == "-V" || (arg == "--version" && !nextIsValue)) {
            std::cout << "nimbrel-mkimage " << nimbrel::kProductVersion << "\n";
            return 0;
        }
        // What is left at this point needs a value, so this is tested before the name is looked
        // at: an unknown option in last place is reported as missing its value.
        if (i + 1 >= argc) {
            PrintUsage(std::cerr);
            return Fail("missing value after " + std::string(arg));
        }
        const std::string_view value = argv[++i];
        std::uint64_t number = 0;
        if (arg == "--out") {
            out = value;
        } else if (arg == "--size") {
            // The limit keeps the narrowing cast lossless: 4294967295 passes, 4194304K (2^32) does
            // not.
            if (!ParseNumber(value, number) || number > UINT32_MAX) {
                return Fail("bad size: " + std::string(value));
            }
            recipe.size = static_cast<std::uint32_t>(number);
        } else if (arg == "--image-version" || arg == "--version") {
            const auto version = nimbrel::ParseVersionBytes(value);
            if (!version) {
                return Fail("version needs six hex bytes: " + std::string(value));
            }
            recipe.version = *version;
        } else if (arg == "--fill") {
            if (!ParseNumber(value, number) || number > 0xFF) {
                return Fail("bad fill byte: " + std::string(value));
            }
            recipe.fill = static_cast<std::uint8_t>(number);
        } else if (arg == "--seed") {
            if (!ParseNumber(value, number) || number > UINT32_MAX) {
                return Fail("bad seed: " + std::string(value));
            }
            recipe.seed = static_cast<std::uint32_t>(number);
        } else if (arg == "--break") {
            const auto defect = nimbrel::ParseImageDefect(value);
            if (!defect) {
                PrintUsage(std::cerr);
                return Fail("unknown defect: " + std::string(value));
            }
            recipe.defect = *defect;
        } else {
            PrintUsage(std::cerr);
            return Fail("unknown option: " + std::string(arg));
        }
    }
    if (out.empty()) {
        PrintUsage(std::cerr);
        return Fail("--out is required");
    }

    std::vector<std::uint8_t> image;
    std::string error;
    // The image is complete in memory before the output file is opened, so a failed build leaves
    // an existing file untouched.
    if (!nimbrel::BuildFirmwareImage(recipe, image, error)) {
        return Fail(error);
    }
    if (recipe.size < nimbrel::kFullLayoutMinimum) {
        std::cerr << "nimbrel-mkimage: note: below " << nimbrel::kFullLayoutMinimum
                  << " bytes the image has no regions and no version\n";
    }
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
    // Closing flushes the buffer, so the test below also catches a write that fails late, such as
    // on a full disk, besides a failed open.
    file.close();
    if (!file) {
        return Fail("cannot write " + out);
    }
    // The verdict is only printed. An image broken on purpose still ends with status 0.
    const bool valid =
        nimbrel::ValidateFirmwareImage(image.data(), static_cast<std::uint32_t>(image.size()));
    std::cout << out << ": " << image.size() << " bytes, " << (valid ? "valid" : "invalid") << "\n";
    return 0;
}
