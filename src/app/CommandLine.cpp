/*
 * Turns the raw argument text into startup switches by plain substring search, not by splitting it
 * into words. BuildWorkingCopy makes the upper-cased copy that WantsUsage and ScanModeSwitches
 * search, so it has to run first: the switch names are matched in upper case only.
 * ScanModeSwitches then cuts each switch it finds out of that same copy, and what is left at the
 * end becomes the version pattern of "/L".
 */
#include "app/CommandLine.h"

namespace nimbrel {

namespace {

constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";

constexpr std::string_view kUsage = "Usage: Orvik NimbrelWin.exe [/? | /O | /DBG] \r\n"
                                    "OPTIONS\r\n"
                                    " /O\tPrint out device info to log file\r\n"
                                    " /L [ Version ]\t\tRestrict FW Version to update\r\n"
                                    " /A\t\t\tAuto Mode\r\n"
                                    " /S\t\t\tSilent Install \r\n"
                                    " /DBG\tSet Debug Message Level (0-9)\r\n";

bool IsDelimiter(char c) {
    return c == '_' || c == '\t' || c == '\n';
}

char ToUpperAscii(char c) {
    // Only ASCII letters change: bytes of other characters stay as they are.
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool Contains(std::string_view text, std::string_view what) {
    return text.find(what) != std::string_view::npos;
}

} // namespace

std::string BuildWorkingCopy(std::string_view argumentText) {
    std::string copy;
    copy.reserve(argumentText.size());
    for (char c : argumentText) {
        if (!IsDelimiter(c)) {
            copy.push_back(ToUpperAscii(c));
        }
    }
    return copy;
}

bool WantsUsage(std::string_view workingCopy) {
    return Contains(workingCopy, "/?") || Contains(workingCopy, "/H");
}

void RemoveAll(std::string& text, std::string_view what) {
    // find() with an empty needle succeeds at pos without advancing it, so the loop below would
    // never end.
    if (what.empty()) {
        return;
    }
    // Non-overlapping occurrences of the original text, left to right.
    std::string result;
    result.reserve(text.size());
    std::size_t pos = 0;
    while (true) {
        const std::size_t hit = text.find(what, pos);
        if (hit == std::string::npos) {
            result.append(text, pos, std::string::npos);
            break;
        }
        result.append(text, pos, hit - pos);
        // The search resumes behind the hit and never looks at joined text again: "A/O/OB" becomes
        // "AB", but "//OO" keeps a "/O".
        pos = hit + what.size();
    }
    text = std::move(result);
}

void Trim(std::string& text) {
    const std::size_t first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string::npos) {
        text.clear();
        return;
    }
    // Cannot be npos here, since a character other than white space was found above.
    const std::size_t last = text.find_last_not_of(kWhiteSpace);
    text = text.substr(first, last - first + 1);
}

SwitchScan ScanModeSwitches(std::string& workingCopy) {
    SwitchScan scan;
    // A reference into the returned scan, so each flag set through it reaches the caller.
    StartupSwitches& sw = scan.switches;
    if (Contains(workingCopy, "/O")) {
        sw.deviceLogMode = true;
        RemoveAll(workingCopy, "/O");
        Trim(workingCopy);
    }
    if (Contains(workingCopy, "/P")) {
        sw.unattendedPowerManagement = true;
        RemoveAll(workingCopy, "/P");
        Trim(workingCopy);
    }
    if (Contains(workingCopy, "/A")) {
        sw.autoMode = true;
        RemoveAll(workingCopy, "/A");
    }
    if (Contains(workingCopy, "/S")) {
        sw.silentMode = true;
        RemoveAll(workingCopy, "/S");
        Trim(workingCopy);
    }
    if (Contains(workingCopy, "/L")) {
        sw.versionRestricted = true;
        RemoveAll(workingCopy, "/L");
        Trim(workingCopy);
        // "/L" is handled last because the whole remainder is taken as the pattern. "/L 12ab /A"
        // arrives as "/L 12AB /A", loses "/A", then "/L", and is trimmed to "12AB". Other text
        // left in the copy would become part of the pattern.
        sw.versionPattern = workingCopy;
        for (char& c : sw.versionPattern) {
            c = ToUpperAscii(c);
        }
        scan.versionMissing = sw.versionPattern.empty();
    }
    return scan;
}

std::string_view UsageText() {
    return kUsage;
}

} // namespace nimbrel
