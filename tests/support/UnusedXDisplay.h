#pragma once
// An X display name nothing listens on: no socket file, no abstract socket of that name (an X
// server may listen on that alone) and no lock file of a server that is starting.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace nimbrel::test {

// Empty when every number from 90 to 199 is taken.
inline std::string UnusedXDisplay() {
    std::ifstream table("/proc/net/unix");
    const std::string sockets{std::istreambuf_iterator<char>(table),
                              std::istreambuf_iterator<char>()};
    for (int n = 90; n < 200; ++n) {
        const std::string number = std::to_string(n);
        const std::string socket = "/tmp/.X11-unix/X" + number;
        std::error_code error;
        if (std::filesystem::exists(socket, error) ||
            std::filesystem::exists("/tmp/.X" + number + "-lock", error) ||
            sockets.find(" @" + socket + "\n") != std::string::npos) {
            continue;
        }
        return ":" + number;
    }
    return {};
}

} // namespace nimbrel::test
