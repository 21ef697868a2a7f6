#pragma once
// Whether a window can be opened at all, decided before the toolkit starts: the toolkit aborts
// the process when its display cannot be reached.

#include <functional>
#include <string>

namespace nimbrel::linux_platform {

// The variables that choose the display, as the environment holds them (empty when unset).
struct DisplayEnvironment {
    std::string qpaPlatform{};    // QT_QPA_PLATFORM
    std::string display{};        // DISPLAY
    std::string waylandDisplay{}; // WAYLAND_DISPLAY
    std::string runtimeDir{};     // XDG_RUNTIME_DIR
};

// Each probe answers whether a connection to the named display opens.
struct DisplayProbes {
    std::function<bool(const std::string& display)> x;
    std::function<bool(const std::string& socketPath)> wayland;
};

DisplayEnvironment ReadDisplayEnvironment();

// True when the window system the toolkit would choose answers. A platform the toolkit is told
// to use that needs no server (offscreen and the like) always counts.
bool DisplayUsable(const DisplayEnvironment& env, const DisplayProbes& probes);

// The socket a Wayland display name stands for; empty when it cannot be formed.
std::string WaylandSocketPath(const DisplayEnvironment& env);

// The real probes: an X connection through libxcb, a connect to the Wayland socket.
bool CanOpenXDisplay(const std::string& display);
bool CanConnectWayland(const std::string& socketPath);
DisplayProbes SystemDisplayProbes();

} // namespace nimbrel::linux_platform
