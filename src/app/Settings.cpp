#include "app/Settings.h"
#include "platform/DurableFiles.h"
#include "platform/PathSeparator.h"
#include "platform/SystemCodePage.h"
#include "platform/Utf8Path.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <new>
#include <optional>
#include <sstream>
#include <system_error>

namespace nimbrel {
namespace {

constexpr std::string_view kIniPathKey = "ini path";
constexpr std::string_view kSectionLine = "[fw_update_function]";
constexpr std::string_view kFirmwarePathKey = "load_fw";
constexpr std::string_view kEraseOnlyKey = "erase_all_content_of_spi_flash_rom_only";
constexpr std::string_view kUpdateFirmwareKey = "update_orvik_spi_flash_rom";
constexpr std::string_view kKeepCustomerConfigKey = "don't_update_customer_configuration_table";
constexpr std::string_view kKeepRecordTableKey = "don't_update_firmware_record_table";
constexpr std::string_view kRegisterTableOnlyKey = "update_orvik_spi_flash_rom_register_table_only";

bool IsSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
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

// atol with a 32-bit long, as on the platform the file format comes from: leading white
// space, optional sign, digits up to the first other character; out-of-range values saturate
// to the 32-bit limits before the caller takes the low byte.
std::int32_t ReadDecimal(std::string_view text) {
    using Limits = std::numeric_limits<std::int32_t>;
    std::size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const std::int64_t limit = negative ? -static_cast<std::int64_t>(Limits::min()) : Limits::max();
    std::int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Once past the limit the value stays saturated, however many digits follow.
        magnitude = std::min<std::int64_t>(magnitude * 10 + (text[i] - '0'), limit + 1);
    }
    if (magnitude > limit) {
        return negative ? Limits::min() : Limits::max();
    }
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

std::uint8_t LowByte(std::int32_t value) {
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) & 0xFFu);
}

// A "/" starts a comment only after white space, so paths written with forward slashes
// survive while "1 / on" still reads 1. A value that is a lone "/" or begins with "/" and
// white space ("/ no file chosen yet") is all comment: no path begins that way.
std::string_view StripComment(std::string_view value) {
    if (!value.empty() && value[0] == '/' && (value.size() == 1 || IsSpace(value[1]))) {
        return {};
    }
    for (std::size_t i = 1; i < value.size(); ++i) {
        if (value[i] == '/' && IsSpace(value[i - 1])) {
            return value.substr(0, i);
        }
    }
    return value;
}

std::uint8_t* ByteOption(std::string_view key, UpdateOptions& options) {
    struct Entry {
        std::string_view key;
        std::uint8_t UpdateOptions::*field;
    };
    static constexpr Entry kEntries[] = {
        {kEraseOnlyKey, &UpdateOptions::eraseOnly},
        {kUpdateFirmwareKey, &UpdateOptions::updateFirmware},
        {kKeepCustomerConfigKey, &UpdateOptions::keepCustomerConfig},
        {kKeepRecordTableKey, &UpdateOptions::keepRecordTable},
        {kRegisterTableOnlyKey, &UpdateOptions::registerTableOnly},
    };
    for (const Entry& entry : kEntries) {
        if (EqualsIgnoringCase(key, entry.key)) {
            return &(options.*entry.field);
        }
    }
    // "DEV 0" to "DEV 15": one space, the slot number as SaveSettings writes it.
    constexpr std::string_view kDevicePrefix = "DEV ";
    if (key.size() < kDevicePrefix.size() + 1 || key.size() > kDevicePrefix.size() + 2 ||
        !EqualsIgnoringCase(key.substr(0, kDevicePrefix.size()), kDevicePrefix)) {
        return nullptr;
    }
    const std::string_view number = key.substr(kDevicePrefix.size());
    std::size_t slot = 0;
    for (const char c : number) {
        if (c < '0' || c > '9') {
            return nullptr;
        }
        slot = slot * 10 + static_cast<std::size_t>(c - '0');
    }
    if ((number.size() == 2 && number[0] == '0') || slot >= kSettingsSlots) {
        return nullptr;
    }
    return &options.deviceSelected[slot];
}

void ApplyLine(std::string_view line, UpdateOptions& options) {
    // The text ends at a NUL, as it would for any C string.
    line = line.substr(0, line.find('\0'));
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    if (line.empty()) {
        return;
    }
    const std::size_t equals = line.find('=');
    const std::string_view key = Trim(line.substr(0, equals));
    std::string_view value;
    if (equals != std::string_view::npos) {
        value = Trim(StripComment(Trim(line.substr(equals + 1))));
    }
    if (EqualsIgnoringCase(key, kFirmwarePathKey)) {
        options.firmwarePath.assign(value.substr(0, kMaxFirmwarePathLength));
    } else if (std::uint8_t* field = ByteOption(key, options)) {
        *field = LowByte(ReadDecimal(value));
    }
    // The section line, "ini path" and unknown keys change nothing.
}

void AppendLine(std::string& text, std::string_view key, std::string_view value) {
    text.append(key).append("=").append(value).append("\r\n");
}

} // namespace

RunChoices RunChoicesOf(const UpdateOptions& options) {
    RunChoices choices;
    choices.erase = options.eraseOnly == 1;
    choices.updateFirmware = options.updateFirmware == 1;
    choices.registerTableOnly = options.registerTableOnly == 1;
    choices.keepCustomerConfig = options.keepCustomerConfig == 1;
    choices.keepRecordTable = options.keepRecordTable == 1;
    for (std::size_t i = 0; i < kSettingsSlots && i < choices.selection.size(); ++i) {
        const std::uint8_t byte = options.deviceSelected[i];
        choices.selection[i] = byte == 0   ? SlotSelection::NotSelected
                               : byte == 1 ? SlotSelection::Selected
                                           : SlotSelection::OddByte;
    }
    choices.firmwarePath = options.firmwarePath;
    return choices;
}

std::string SettingsPathFor(std::string_view currentDirectory) {
    std::string path(currentDirectory);
    path.append(1, kPathSeparator).append(kSettingsFileName);
    return path;
}

std::string FormatSettings(std::string_view settingsPath, const UpdateOptions& options) {
    std::string text;
    AppendLine(text, kIniPathKey, settingsPath);
    text.append("\r\n");
    text.append(kSectionLine).append("\r\n");
    AppendLine(text, kFirmwarePathKey, options.firmwarePath);
    AppendLine(text, kEraseOnlyKey, std::to_string(options.eraseOnly));
    AppendLine(text, kUpdateFirmwareKey, std::to_string(options.updateFirmware));
    AppendLine(text, kKeepCustomerConfigKey, std::to_string(options.keepCustomerConfig));
    AppendLine(text, kKeepRecordTableKey, std::to_string(options.keepRecordTable));
    AppendLine(text, kRegisterTableOnlyKey, std::to_string(options.registerTableOnly));
    for (std::size_t slot = 0; slot < kSettingsSlots; ++slot) {
        AppendLine(text, "DEV " + std::to_string(slot),
                   std::to_string(options.deviceSelected[slot]));
    }
    text.append("\r\n");
    return text;
}

UpdateOptions ParseSettings(std::string_view text) {
    UpdateOptions options;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        ApplyLine(text.substr(0, end), options);
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return options;
}

bool ParseSettings(std::istream& in, UpdateOptions& options) {
    options = UpdateOptions{};
    try {
        std::string line;
        while (std::getline(in, line)) {
            ApplyLine(line, options);
        }
    } catch (const std::exception&) {
        options = UpdateOptions{};
        return false;
    }
    if (in.bad()) {
        options = UpdateOptions{};
        return false;
    }
    return true;
}

bool LoadSettings(std::string_view settingsPath, UpdateOptions& options) {
    options = UpdateOptions{};
    const std::filesystem::path path = PathFromUtf8(settingsPath);
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) {
        return false;
    }
    // The file's text is in the system code page; the options hold UTF-8.
    std::ostringstream bytes;
    bytes << file.rdbuf();
    if (file.bad()) {
        return false;
    }
    std::istringstream in(Utf8FromSystemCodePage(bytes.str()));
    return ParseSettings(in, options);
}

namespace {

// The old file's text as the options hold it (UTF-8); empty when there is none.
std::string OldSettingsText(std::string_view settingsPath) {
    const std::filesystem::path path = PathFromUtf8(settingsPath);
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return {};
    }
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return file.bad() ? std::string() : Utf8FromSystemCodePage(bytes.str());
}

// The "ini path" value of the last such line, as written (it is never read otherwise).
std::string IniPathIn(std::string_view text) {
    std::string value;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        const std::size_t equals = line.find('=');
        if (equals != std::string_view::npos &&
            EqualsIgnoringCase(Trim(line.substr(0, equals)), kIniPathKey)) {
            value.assign(Trim(line.substr(equals + 1)));
        }
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return value;
}

} // namespace

SettingsSave SaveSettingsInCodePage(std::string_view settingsPath, const UpdateOptions& options) {
    SettingsSave save;
    UpdateOptions stored = options;
    std::string iniPath(settingsPath);
    const std::optional<std::string> firmware = CodePagePathFor(options.firmwarePath);
    const std::optional<std::string> ini = CodePagePathFor(settingsPath);
    std::string old;
    if (!firmware || !ini) {
        old = OldSettingsText(settingsPath);
    }
    if (ini) {
        iniPath = *ini;
    } else {
        iniPath = IniPathIn(old);
        save.keptOld.push_back({std::string(kIniPathKey), std::string(settingsPath)});
    }
    if (firmware) {
        stored.firmwarePath = *firmware;
    } else {
        stored.firmwarePath = ParseSettings(old).firmwarePath;
        save.keptOld.push_back({std::string(kFirmwarePathKey), options.firmwarePath});
    }
    save.written = SaveSettings(settingsPath, stored, iniPath);
    return save;
}

bool SaveSettings(std::string_view settingsPath, const UpdateOptions& options) {
    return SaveSettings(settingsPath, options, settingsPath);
}

bool SaveSettings(std::string_view settingsPath, const UpdateOptions& options,
                  std::string_view iniPathText) {
    // Written beside the old file and put in its place only once on disk, so a failed save or
    // a power cut leaves the old settings, and a link planted beside it is never followed.
    return ReplaceFileDurably(settingsPath,
                              SystemCodePageFromUtf8(FormatSettings(iniPathText, options)));
}

} // namespace nimbrel
