// The sysfs attributes the scan reads (vendor, device, revision, resource) and PCI function
// names, from arbitrary bytes: what is accepted is in range, and the file readers agree with
// the text parsers.
#include "ScratchFolder.h"
#include "platform/linux/BarTable.h"
#include "platform/linux/SysfsFileCalls.h"
#include "platform/linux/SysfsPci.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace {

using namespace nimbrel::linux_platform;
namespace fs = std::filesystem;

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

const fs::path& Scratch() {
    return ScratchFolder("sysfs");
}

void Write(const fs::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The first line is a PCI function name; the whole is an attribute and a resource file.
    const std::string_view name = input.substr(0, input.find('\n'));
    if (const auto location = ParsePciName(name)) {
        Check(location->device <= 0x1F && location->function <= 7);
        Check(SameIgnoringCase(PciName(*location), name));
        Check(ParsePciName(PciName(*location)) == location);
    }

    for (const std::uint32_t max : {0xFFu, 0xFFFFu}) {
        const auto value = ParseHexAttribute(input, max);
        if (value) {
            Check(*value <= max && input.starts_with("0x"));
        }
        Write(Scratch() / "attribute", input);
        // A NUL ends nothing in a file read line by line; the text parser sees the same bytes.
        Check(ReadHexAttribute(Scratch() / "attribute", max) == value);
    }

    const auto bars = ParseMemoryBars(input);
    Check(bars.size() <= 6);
    int previous = -1;
    for (const PciMemoryBar& bar : bars) {
        Check(bar.index > previous && bar.index < 6 && bar.start < bar.end);
        previous = bar.index;
    }
    Write(Scratch() / "resource", input);
    // The backend's own read of a function's resource file: the same bars as the text parser.
    SysfsFileCalls calls;
    const auto read = ReadFunctionBars(calls, Scratch());
    Check(read.size() == bars.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        Check(read[i].index == bars[i].index && read[i].start == bars[i].start &&
              read[i].end == bars[i].end);
    }
    return 0;
}
