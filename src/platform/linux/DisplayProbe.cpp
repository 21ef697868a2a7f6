/*
 * Decides from environment variables and trial connections whether a window could open.
 * ReadDisplayEnvironment takes a snapshot, DisplayUsable picks from it the platforms to try, and
 * the probes passed in answer for X and Wayland. Nothing here keeps state between calls, and since
 * the snapshot and the probes are both parameters, the decision can be made without a real
 * display. SystemDisplayProbes supplies the probes that really connect and then hang up again.
 */
#include "platform/linux/DisplayProbe.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace nimbrel::linux_platform {

namespace {

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// An unset probe counts as a display that does not answer, because calling an empty std::function
// would throw.
bool XUsable(const DisplayEnvironment& env, const DisplayProbes& probes) {
    return !env.display.empty() && probes.x && probes.x(env.display);
}

bool WaylandUsable(const DisplayEnvironment& env, const DisplayProbes& probes) {
    const std::string path = WaylandSocketPath(env);
    return !path.empty() && probes.wayland && probes.wayland(path);
}

// One entry of the platform list, without its ":options".
std::string_view PlatformName(std::string_view entry) {
    return entry.substr(0, entry.find(':'));
}

} // namespace

DisplayEnvironment ReadDisplayEnvironment() {
    return DisplayEnvironment{.qpaPlatform = Variable("QT_QPA_PLATFORM"),
                              .display = Variable("DISPLAY"),
                              .waylandDisplay = Variable("WAYLAND_DISPLAY"),
                              .runtimeDir = Variable("XDG_RUNTIME_DIR")};
}

std::string WaylandSocketPath(const DisplayEnvironment& env) {
    const std::string& name = env.waylandDisplay;
    if (name.empty()) {
        return {};
    }
    // An absolute name is the socket path itself; a relative one such as "wayland-0" with the
    // directory "/run/user/1000" becomes "/run/user/1000/wayland-0".
    if (name.front() == '/') {
        return name;
    }
    if (env.runtimeDir.empty()) {
        return {};
    }
    return env.runtimeDir + "/" + name;
}

bool DisplayUsable(const DisplayEnvironment& env, const DisplayProbes& probes) {
    if (env.qpaPlatform.empty()) {
        return WaylandUsable(env, probes) || XUsable(env, probes);
    }
    // A list such as "wayland;xcb" is tried in order; the first that opens is taken.
    std::string_view list = env.qpaPlatform;
    // With "wayland:x;xcb" the first round cuts at the semicolon, drops ":x" and tries Wayland. If
    // that fails, the list becomes "xcb", and the next round finds no semicolon, which empties the
    // list and ends the loop.
    while (!list.empty()) {
        const std::size_t end = list.find(';');
        const std::string_view name = PlatformName(list.substr(0, end));
        if (name == "xcb") {
            if (XUsable(env, probes)) {
                return true;
            }
        } else if (name.starts_with("wayland")) {
            if (WaylandUsable(env, probes)) {
                return true;
            }
        } else if (!name.empty()) {
            return true;
        }
        list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    }
    return false;
}

bool CanOpenXDisplay(const std::string& display) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    const bool open = connection != nullptr && xcb_connection_has_error(connection) == 0;
    // A failed connection is an error object that still has to be handed back.
    if (connection != nullptr) {
        xcb_disconnect(connection);
    }
    return open;
}

bool CanConnectWayland(const std::string& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for a closing zero byte, which the zeroed address supplies after
    // the copy. A longer path is refused, since a cut one would name another socket.
    if (socketPath.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const bool open =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return open;
}

DisplayProbes SystemDisplayProbes() {
    return DisplayProbes{.x = CanOpenXDisplay, .wayland = CanConnectWayland};
}

} // namespace nimbrel::linux_platform
