#pragma once
// A folder of the fuzz run's own for the files a target writes: in memory where there is such a
// place (every save syncs, and a disk makes that slow), removed when the run ends.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <unistd.h>

inline const std::filesystem::path& ScratchFolder(std::string_view name) {
    namespace fs = std::filesystem;
    struct Folder {
        fs::path path;
        ~Folder() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    };
    static const Folder folder{[name] {
        std::error_code ec;
        const fs::path base =
            fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path(ec);
        fs::path path =
            base / ("nimbrel-fuzz-" + std::string(name) + "-" + std::to_string(::getpid()));
        fs::create_directories(path, ec);
        return path;
    }()};
    return folder.path;
}
