#include "platform/linux/SysfsPci.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

namespace nimbrel::linux_platform {
namespace fs = std::filesystem;
namespace {

constexpr std::uint64_t kResourceMemFlag = 0x200; // IORESOURCE_MEM
constexpr int kBarCount = 6;

// from_chars takes no "0x" prefix in base 16 and stops at the first character that is no digit, so
// the end check refuses "1g" as well as "0x1F". A number too large for 32 bits comes back as an
// error, not cut short.
std::optional<std::uint32_t> ParseHexField(std::string_view text, std::uint32_t maxValue) {
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (ec != std::errc{} || end != text.data() + text.size() || value > maxValue) {
        return std::nullopt;
    }
    return value;
}

// Here the prefix is optional and all 64 bits are allowed, since BAR addresses can lie above 4 GB.
std::optional<std::uint64_t> ParseHex64(std::string_view text) {
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

fs::path PciDevicesDir(const fs::path& sysfsRoot) {
    return sysfsRoot / "bus" / "pci" / "devices";
}

// "0000:3b:00.1" gives bus 59, device 0, function 1. The length test comes first because the fixed
// positions are read without further checks. A device of "20" is refused, being above 0x1F.
std::optional<PciLocation> ParsePciName(std::string_view name) {
    // dddd:bb:dd.f
    if (name.size() != 12 || name[4] != ':' || name[7] != ':' || name[10] != '.') {
        return std::nullopt;
    }
    const auto domain = ParseHexField(name.substr(0, 4), 0xFFFF);
    const auto bus = ParseHexField(name.substr(5, 2), 0xFF);
    const auto device = ParseHexField(name.substr(8, 2), 0x1F);
    const auto function = ParseHexField(name.substr(11, 1), 0x7);
    // PciLocation has no room for a domain, so a function of another domain would be mistaken for
    // the one at the same place in domain 0.
    if (!domain || *domain != 0 || !bus || !device || !function) {
        return std::nullopt;
    }
    return PciLocation{static_cast<std::uint8_t>(*bus), static_cast<std::uint8_t>(*device),
                       static_cast<std::uint8_t>(*function)};
}

// Hex digits are written in lower case, as in sysfs folder names. ParsePciName also accepts upper
// case, so a round trip can change the spelling.
std::string PciName(PciLocation location) {
    char text[16];
    std::snprintf(text, sizeof text, "0000:%02x:%02x.%x", location.bus, location.device,
                  location.function);
    return text;
}

std::vector<SysfsPciDevice> ListPciDevices(const fs::path& sysfsRoot) {
    std::vector<SysfsPciDevice> devices;
    std::error_code ec;
    const fs::path dir = PciDevicesDir(sysfsRoot);
    // A missing or unreadable folder makes the iterator equal to end at once, which gives an empty
    // list.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (const auto location = ParsePciName(name)) {
            devices.push_back({*location, name, it->path()});
        }
    }
    // Directory iteration has no defined order.
    std::sort(devices.begin(), devices.end(), [](const SysfsPciDevice& a, const SysfsPciDevice& b) {
        return a.location < b.location;
    });
    return devices;
}

std::optional<std::uint32_t> ParseHexAttribute(std::string_view text, std::uint32_t maxValue) {
    // Without a line break find returns npos, and substr then keeps the whole text. "0xe1a5\n"
    // leaves "e1a5" once the prefix is gone.
    std::string_view view = text.substr(0, text.find('\n'));
    if (!view.starts_with("0x")) {
        return std::nullopt;
    }
    view.remove_prefix(2);
    return ParseHexField(view, maxValue);
}

std::optional<std::uint32_t> ReadHexAttribute(const fs::path& file, std::uint32_t maxValue) {
    std::ifstream in(file);
    std::string text;
    if (!in || !std::getline(in, text)) {
        return std::nullopt;
    }
    return ParseHexAttribute(text, maxValue);
}

std::optional<PciIdentity> ReadPciIdentity(const fs::path& deviceDir) {
    const auto vendor = ReadHexAttribute(deviceDir / "vendor", 0xFFFF);
    const auto device = ReadHexAttribute(deviceDir / "device", 0xFFFF);
    const auto subVendor = ReadHexAttribute(deviceDir / "subsystem_vendor", 0xFFFF);
    const auto subDevice = ReadHexAttribute(deviceDir / "subsystem_device", 0xFFFF);
    const auto revision = ReadHexAttribute(deviceDir / "revision", 0xFF);
    if (!vendor || !device || !subVendor || !subDevice || !revision) {
        return std::nullopt;
    }
    return PciIdentity{static_cast<std::uint16_t>(*vendor), static_cast<std::uint16_t>(*device),
                       static_cast<std::uint16_t>(*subVendor),
                       static_cast<std::uint16_t>(*subDevice),
                       static_cast<std::uint8_t>(*revision)};
}

std::vector<PciMemoryBar> ParseMemoryBars(std::string_view resource) {
    std::vector<PciMemoryBar> bars;
    // The index counts lines, including skipped ones, so it stays the N of resourceN. If the line
    // after BAR 0 is empty, the next BAR still gets index 2.
    for (int index = 0; index < kBarCount && !resource.empty(); ++index) {
        const std::size_t end = resource.find('\n');
        std::istringstream fields{std::string(resource.substr(0, end))};
        // The line is taken off before any check can skip it; otherwise the next round would read
        // it again. A last line without a line break empties the view and ends the loop.
        resource.remove_prefix(end == std::string_view::npos ? resource.size() : end + 1);
        std::string startText, endText, flagsText;
        if (!(fields >> startText >> endText >> flagsText)) {
            continue;
        }
        const auto start = ParseHex64(startText);
        const auto last = ParseHex64(endText);
        const auto flags = ParseHex64(flagsText);
        // A line "0xf7000000 0xf7ffffff 0x40200" is kept: 0x40200 & 0x200 is not zero and the end
        // lies above the start. An unused slot is all zeros and fails the flag test.
        if (!start || !last || !flags || (*flags & kResourceMemFlag) == 0 || *last <= *start) {
            continue;
        }
        bars.push_back({index, *start, *last});
    }
    return bars;
}

} // namespace nimbrel::linux_platform
