#pragma once
// The operator's persisted choices and the settings file "orvikupd.ini".

#include "update/RunChoices.h"

#include <array>
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

inline constexpr std::string_view kSettingsFileName = "orvikupd.ini";
inline constexpr std::size_t kMaxFirmwarePathLength = 254;
inline constexpr std::size_t kSettingsSlots = 16;

// Every byte is 0 or 1 when set by the dialog; a file may leave any value 0..255.
struct UpdateOptions {
    std::string firmwarePath; // at most 254 characters
    std::uint8_t eraseOnly = 0;
    std::uint8_t updateFirmware = 0;
    std::uint8_t keepCustomerConfig = 0;
    std::uint8_t keepRecordTable = 0;
    std::uint8_t registerTableOnly = 0;
    std::array<std::uint8_t, kSettingsSlots> deviceSelected{};
    bool operator==(const UpdateOptions&) const = default;
};

// The options as a run takes them: an operation or keep option is chosen only when its byte is
// exactly 1; a selection byte is 0 (not selected), 1 (selected) or anything else (an odd byte).
RunChoices RunChoicesOf(const UpdateOptions& options);

// currentDirectory, the system's path separator and "orvikupd.ini", whole however long the
// directory is.
std::string SettingsPathFor(std::string_view currentDirectory);

// The exact text SaveSettings writes (CR LF line ends).
std::string FormatSettings(std::string_view settingsPath, const UpdateOptions& options);

// Reading rules on text already in memory; unknown lines are ignored.
UpdateOptions ParseSettings(std::string_view text);
// The same from a stream; false (and options all 0) when reading fails part-way.
bool ParseSettings(std::istream& in, UpdateOptions& options);

// Fills options from the file; a missing or unreadable file leaves them all 0 and empty.
// False when nothing was read.
bool LoadSettings(std::string_view settingsPath, UpdateOptions& options);

// Writes the file beside the old one and replaces it only when the new text is on disk;
// false leaves the old file as it was.
bool SaveSettings(std::string_view settingsPath, const UpdateOptions& options);

// The same, with the "ini path" line holding iniPathText.
bool SaveSettings(std::string_view settingsPath, const UpdateOptions& options,
                  std::string_view iniPathText);

// A text the settings file could not hold: its key and the text (UTF-8).
struct UnstorableText {
    std::string key;
    std::string text;
};

struct SettingsSave {
    bool written = false;
    // Each of these kept the value the old file held (none when there was no file).
    std::vector<UnstorableText> keptOld;
};

// SaveSettings for the dialog: a path the system code page cannot hold ("ini path", "load_fw")
// is written as its short (8.3) form where the volume gives one; otherwise that key keeps the
// old file's value and is named in keptOld. Where the file is UTF-8 every text is written.
SettingsSave SaveSettingsInCodePage(std::string_view settingsPath, const UpdateOptions& options);

} // namespace nimbrel
