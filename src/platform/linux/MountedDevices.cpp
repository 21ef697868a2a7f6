#include "platform/linux/MountedDevices.h"

#include <fstream>
#include <set>
#include <sstream>

namespace nimbrel::linux_platform {
namespace fs = std::filesystem;
namespace {

constexpr int kMaxHolderDepth = 16;

std::string FirstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

void AddBlockDevice(const fs::path& dir, std::vector<BlockDevice>& out, std::set<fs::path>& seen,
                    int depth) {
    std::error_code ec;
    const fs::path real = fs::canonical(dir, ec);
    if (ec || depth > kMaxHolderDepth || !seen.insert(real).second) {
        return;
    }
    const std::string number = FirstLine(real / "dev");
    if (number.empty()) {
        return;
    }
    out.push_back({real.filename().string(), FirstLine(real / "dm" / "name"), number});
    // Devices stacked on this one (device mapper, software RAID) count as well.
    for (fs::directory_iterator it(real / "holders", ec), end; !ec && it != end; it.increment(ec)) {
        AddBlockDevice(it->path(), out, seen, depth + 1);
    }
}

// Mount sources are written with octal escapes ("\040" for a space).
std::string Unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto octal = [&](std::size_t k) { return text[k] >= '0' && text[k] <= '7'; };
        if (text[i] == '\\' && i + 3 < text.size() && octal(i + 1) && octal(i + 2) &&
            octal(i + 3)) {
            out.push_back(static_cast<char>(((text[i + 1] - '0') << 6) |
                                            ((text[i + 2] - '0') << 3) | (text[i + 3] - '0')));
            i += 3;
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

} // namespace

std::vector<BlockDevice> BlockDevicesBelow(const fs::path& deviceDir) {
    std::vector<BlockDevice> devices;
    std::set<fs::path> seen;
    std::error_code ec;
    const fs::path root = fs::canonical(deviceDir, ec);
    if (ec) {
        return devices;
    }
    // Links are not followed: sysfs is full of links that lead back up the tree.
    for (fs::recursive_directory_iterator
             it(root, fs::directory_options::skip_permission_denied, ec),
         end;
         !ec && it != end; it.increment(ec)) {
        if (it->is_symlink(ec) || !it->is_directory(ec)) {
            continue;
        }
        const fs::path relative = it->path().lexically_relative(root);
        bool underBlock = false;
        for (auto part = relative.begin(); part != relative.end(); ++part) {
            if (*part == "block" && std::next(part) != relative.end()) {
                underBlock = true;
            }
        }
        if (underBlock && fs::is_regular_file(it->path() / "dev", ec)) {
            AddBlockDevice(it->path(), devices, seen, 0);
        }
    }
    return devices;
}

MountCheck CheckMounted(const fs::path& deviceDir, const fs::path& mountInfo) {
    std::ifstream in(mountInfo);
    if (!in) {
        return {MountCheck::State::Unknown, "cannot read " + mountInfo.string()};
    }
    const std::vector<BlockDevice> blocks = BlockDevicesBelow(deviceDir);
    std::string line;
    while (std::getline(in, line)) {
        // id parent major:minor root mount-point options [optional...] - type source options
        std::istringstream fields(line);
        std::string id, parent, number, root, mountPoint;
        if (!(fields >> id >> parent >> number >> root >> mountPoint)) {
            continue;
        }
        std::string word, type, source;
        while (fields >> word && word != "-") {
        }
        fields >> type >> source;
        source = Unescape(source);
        const std::string sourceName =
            source.starts_with("/dev/") ? fs::path(source).filename().string() : std::string();
        for (const BlockDevice& block : blocks) {
            if (block.number == number ||
                (!sourceName.empty() && (sourceName == block.name || sourceName == block.alias))) {
                return {MountCheck::State::Mounted,
                        block.name + " is mounted on " + Unescape(mountPoint)};
            }
        }
    }
    if (in.bad()) {
        return {MountCheck::State::Unknown, "cannot read " + mountInfo.string()};
    }
    return {MountCheck::State::Free, {}};
}

} // namespace nimbrel::linux_platform
