#pragma once
// What the whole-program benchmarks share: a scratch folder, 512 KB firmware images and the
// settings of an update.

#include "app/Settings.h"
#include "image/ImageBuilder.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace nimbrel::benchmarks {

// A work directory of its own, removed at the end.
class WorkDir {
  public:
    explicit WorkDir(const std::string& name) {
        path_ = std::filesystem::temp_directory_path() /
                (name + "-" + std::to_string(static_cast<long>(::getpid())));
        std::filesystem::create_directories(path_);
    }
    ~WorkDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;
    const std::filesystem::path& Path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// A 512 KB image of firmware 123456_00_01_<versionLast>.
inline bool WriteImage(const std::filesystem::path& file, std::uint8_t versionLast) {
    ImageRecipe recipe;
    recipe.size = 512 * 1024;
    recipe.version = {0x12, 0x34, 0x56, 0x00, 0x01, versionLast};
    const std::vector<std::uint8_t> image = BuildFirmwareImage(recipe);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()),
              static_cast<std::streamsize>(image.size()));
    return !image.empty() && out.good();
}

// The controllers' firmware (fw.bin, 123456_00_01_01) and a newer one (new.bin, ..._02) in the
// work folder, and settings that update every controller from new.bin.
inline bool PrepareUpdate(const WorkDir& dir, UpdateOptions& options) {
    options.firmwarePath = (dir.Path() / "new.bin").string();
    options.updateFirmware = 1;
    options.deviceSelected.fill(1);
    return WriteImage(dir.Path() / "fw.bin", 1) && WriteImage(dir.Path() / "new.bin", 2);
}

} // namespace nimbrel::benchmarks
