#pragma once
// A test's hold on the bench: real time spent until a file exists, at most a minute.

#include <chrono>
#include <filesystem>
#include <thread>

namespace nimbrel::sim {

// Returns at once for an empty path.
inline void WaitForFile(const std::filesystem::path& file) {
    if (file.empty()) {
        return;
    }
    std::error_code error;
    for (int tries = 0; tries < 30000 && !std::filesystem::exists(file, error); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace nimbrel::sim
