/*
 * Carries out device tool commands by writing to sysfs attributes. Launch accepts one tool name
 * and one verb, then hands each pattern to RestartMatching, which compares it with the hardware
 * IDs of the listed functions and passes matches to RestartDevice for the mount check, the unbind
 * and the bind. RunInterpreter is a separate entry that writes the bus rescan attribute. The
 * private steps return nothing, so their outcomes are told only in the diagnostics stream.
 */
#include "platform/linux/LinuxDeviceConsole.h"

#include "platform/linux/PciDeviceIds.h"
#include "platform/linux/RegistryPath.h"

#include <fcntl.h>
#include <ostream>
#include <unistd.h>
#include <vector>

namespace nimbrel::linux_platform {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTag = "nimbrelwin: ";

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::vector<std::string_view> Words(std::string_view text) {
    std::vector<std::string_view> words;
    constexpr std::string_view kSpace = " \t\r\n";
    // When the last word reaches the end of the text, end is npos: substr clamps the length, and
    // the next search from npos finds nothing, which ends the loop.
    for (std::size_t at = text.find_first_not_of(kSpace); at != std::string_view::npos;
         at = text.find_first_not_of(kSpace, at)) {
        const std::size_t end = text.find_first_of(kSpace, at);
        words.push_back(text.substr(at, end - at));
        at = end;
    }
    return words;
}

bool WriteAttribute(const fs::path& file, std::string_view text) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // Sysfs takes each write as a complete value, so a short write is a failure and is not
    // continued with the rest.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // The close stands first in the condition so that the descriptor is released even when the
    // write failed.
    return ::close(fd) == 0 && written;
}

} // namespace

bool MatchesHardwareIdPattern(std::string_view pattern, std::string_view id) {
    // Greedy wildcard match with one backtrack point: linear in practice.
    std::size_t p = 0, s = 0;
    // star is the last "*" seen and resume the place in id where its run currently ends. For
    // "a*bc" against "abbc", "b" matches at 1 but "c" fails at 2; p returns to just after the
    // star, resume moves to 2, and "bc" then matches to the end.
    std::size_t star = std::string_view::npos, resume = 0;
    while (s < id.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = s;
        } else if (p < pattern.size() && Lower(pattern[p]) == Lower(id[s])) {
            ++p;
            ++s;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            s = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

ToolProcess LinuxDeviceConsole::Launch(std::string_view file, std::string_view parameters) {
    const std::size_t slash = file.find_last_of("\\/");
    const std::string_view name = slash == std::string_view::npos ? file : file.substr(slash + 1);
    const std::vector<std::string_view> words = Words(parameters);
    if (!SameStoredName(name, kDeviceConsoleName)) {
        diagnostics_ << kTag << file << ": not a built-in device tool, not started\n";
        return 0;
    }
    if (words.empty() || !SameStoredName(words.front(), "Restart")) {
        diagnostics_ << kTag << "device console: only Restart is supported\n";
        return 0;
    }
    for (std::size_t i = 1; i < words.size(); ++i) {
        RestartMatching(words[i]);
    }
    // Refused launches return 0, so the first accepted one gets 1. The number tells that the
    // command was understood, not that a device was restarted.
    return ++lastProcess_;
}

void LinuxDeviceConsole::RestartMatching(std::string_view pattern) {
    bool any = false;
    for (const SysfsPciDevice& device : ListPciDevices(options_.sysfsRoot)) {
        const auto identity = ReadPciIdentity(device.dir);
        if (!identity) {
            continue;
        }
        for (const std::string& hardwareId : PciHardwareIds(*identity)) {
            if (MatchesHardwareIdPattern(pattern, hardwareId)) {
                any = true;
                RestartDevice(device);
                // One matching ID is enough: without the break, a function with several matching
                // IDs would be restarted once for each of them.
                break;
            }
        }
    }
    if (!any) {
        diagnostics_ << kTag << "Restart " << pattern << ": no matching device\n";
    }
}

void LinuxDeviceConsole::RestartDevice(const SysfsPciDevice& device) {
    const std::string& name = device.name;
    const MountCheck mount = CheckMounted(options_.sysfsRoot, device.dir, options_.mountTables);
    // Anything but Free stops the restart, so an undecided check is treated like a mounted device;
    // unbinding would pull the disk from under its file system.
    if (mount.state != MountCheck::State::Free) {
        diagnostics_ << kTag << name << " not restarted: "
                     << (mount.state == MountCheck::State::Mounted
                             ? mount.detail
                             : "cannot tell whether it holds a mounted file system (" +
                                   mount.detail + ")")
                     << "\n";
        return;
    }
    std::error_code ec;
    // The link is resolved to the driver's real directory before unbinding, because the kernel
    // removes the device's driver link on unbind and the bind below still needs that directory.
    const fs::path driver = fs::canonical(device.dir / "driver", ec);
    if (ec) {
        diagnostics_ << kTag << name << " not restarted: no driver is bound\n";
        return;
    }
    const std::string driverName = driver.filename().string();
    if (!WriteAttribute(driver / "unbind", name)) {
        diagnostics_ << kTag << name << ": unbinding from " << driverName << " failed\n";
        return;
    }
    diagnostics_ << kTag << name << ": unbound from " << driverName << "\n";
    if (!WriteAttribute(driver / "bind", name)) {
        diagnostics_ << kTag << name << ": binding to " << driverName << " failed\n";
        return;
    }
    diagnostics_ << kTag << name << ": bound to " << driverName << "\n";
}

void LinuxDeviceConsole::RunInterpreter(std::string_view command) {
    const std::vector<std::string_view> words = Words(command);
    // The command must be the batch name alone; with any argument after it, it is refused.
    if (words.size() != 1 || !SameStoredName(words.front(), kRescanBatchName)) {
        diagnostics_ << kTag << command << ": not a built-in command, not run\n";
        return;
    }
    if (!WriteAttribute(options_.sysfsRoot / "bus" / "pci" / "rescan", "1")) {
        diagnostics_ << kTag << "PCI rescan failed\n";
        return;
    }
    diagnostics_ << kTag << "PCI rescan done\n";
}

} // namespace nimbrel::linux_platform
