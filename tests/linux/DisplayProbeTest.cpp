// The display decision made before the toolkit starts: which window system is asked, and the
// real probes against sockets nothing or something listens on.
#include "platform/linux/DisplayProbe.h"
#include "support/TempDir.h"
#include "support/UnusedXDisplay.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace nimbrel::test {
namespace {

using namespace linux_platform;

// Probes that answer from fixed sets and note what they were asked.
struct FakeProbes {
    std::set<std::string> xOpen{};
    std::set<std::string> waylandOpen{};
    std::vector<std::string> asked{};
    // The lambdas hold a pointer to this object, so it must outlive the probes it returns.
    DisplayProbes Probes() {
        return DisplayProbes{.x =
                                 [this](const std::string& d) {
                                     // The prefix tells X questions from Wayland ones in the
                                     // shared list.
                                     asked.push_back("x " + d);
                                     return xOpen.count(d) > 0;
                                 },
                             .wayland =
                                 [this](const std::string& p) {
                                     asked.push_back("wayland " + p);
                                     return waylandOpen.count(p) > 0;
                                 }};
    }
};

TEST(DisplayProbe, DecisionFollowsThePlatformTheToolkitWouldChoose) {
    struct Case {
        const char* name;
        DisplayEnvironment env;
        bool usable;
    };
    // Only ":0" and "/run/u/wayland-0" answer. With "wayland;xcb" and wayland-9 the first platform
    // is silent, the second finds ":0" and the result is true; with "wayland" alone there is no
    // second choice and the same environment gives false. With no platform named, a silent Wayland
    // socket still leaves X to be tried.
    const Case cases[] = {
        {"nothing set", {}, false},
        {"X answers", {.display = ":0"}, true},
        {"X silent", {.display = ":97"}, false},
        {"wayland answers", {.waylandDisplay = "wayland-0", .runtimeDir = "/run/u"}, true},
        {"wayland silent, X answers",
         {.display = ":0", .waylandDisplay = "wayland-9", .runtimeDir = "/run/u"},
         true},
        {"wayland name without runtime dir", {.waylandDisplay = "wayland-0"}, false},
        {"wayland absolute socket", {.waylandDisplay = "/run/u/wayland-0"}, true},
        {"offscreen needs no server", {.qpaPlatform = "offscreen"}, true},
        {"minimal with options", {.qpaPlatform = "minimal:enable_fonts"}, true},
        {"xcb forced, X silent", {.qpaPlatform = "xcb", .display = ":97"}, false},
        {"xcb forced, no DISPLAY", {.qpaPlatform = "xcb"}, false},
        {"xcb forced, X answers", {.qpaPlatform = "xcb", .display = ":0"}, true},
        {"wayland forced, socket silent but X answers",
         {.qpaPlatform = "wayland",
          .display = ":0",
          .waylandDisplay = "wayland-9",
          .runtimeDir = "/run/u"},
         false},
        {"list falls through to X",
         {.qpaPlatform = "wayland;xcb",
          .display = ":0",
          .waylandDisplay = "wayland-9",
          .runtimeDir = "/run/u"},
         true},
        {"list of silent ones", {.qpaPlatform = "wayland;xcb", .display = ":97"}, false},
    };
    for (const Case& c : cases) {
        // A relative Wayland name counts only when joined to the runtime directory, "/run/u" and
        // "wayland-0" giving the path in this set; an absolute name is used as it is. Each case
        // gets its own fake.
        FakeProbes fake{.xOpen = {":0"}, .waylandOpen = {"/run/u/wayland-0"}};
        EXPECT_EQ(DisplayUsable(c.env, fake.Probes()), c.usable) << c.name;
    }
}

TEST(DisplayProbe, ServerlessPlatformIsNotProbed) {
    FakeProbes fake;
    // Both sets are empty, so a probe would have answered no; the true result and the empty list
    // together show that none ran.
    EXPECT_TRUE(DisplayUsable({.qpaPlatform = "offscreen", .display = ":97"}, fake.Probes()));
    EXPECT_TRUE(fake.asked.empty());
}

TEST(DisplayProbe, XDisplayNothingListensOnDoesNotOpen) {
    const std::string display = test::UnusedXDisplay();
    // The checks below mean something only for a real, unused display name, so an empty one ends
    // the test.
    ASSERT_FALSE(display.empty());
    EXPECT_FALSE(CanOpenXDisplay(display)) << display;
    EXPECT_FALSE(DisplayUsable({.display = display}, SystemDisplayProbes())) << display;
    // A malformed name must come back as a plain false, like a display that does not answer.
    EXPECT_FALSE(CanOpenXDisplay("not a display name"));
}

TEST(DisplayProbe, WaylandSocketIsConnectedTo) {
    TempDir dir;
    const std::string path = (dir / "wayland-7").string();
    const DisplayEnvironment env{.waylandDisplay = "wayland-7", .runtimeDir = dir.Path().string()};
    EXPECT_EQ(WaylandSocketPath(env), path);
    // No socket file exists yet, so this fails before the listener is set up and the later success
    // can only come from the listener.
    EXPECT_FALSE(CanConnectWayland(path));
    EXPECT_FALSE(DisplayUsable(env, SystemDisplayProbes()));

    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies the path without its terminator, which the zeroed structure supplies. The path must
    // be shorter than sun_path, which is 108 bytes on Linux.
    std::memcpy(address.sun_path, path.data(), path.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // A socket that is bound but not listening refuses connections, so this step is what makes the
    // probe succeed. Nothing accepts: the kernel completes the connections and keeps them in the
    // backlog.
    ASSERT_EQ(::listen(listener, 1), 0);
    EXPECT_TRUE(CanConnectWayland(path));
    // The same environment that was unusable above is usable now, with only the listener added.
    EXPECT_TRUE(DisplayUsable(env, SystemDisplayProbes()));
    ::close(listener);

    // A plain file at the socket's name is no display either.
    EXPECT_FALSE(CanConnectWayland(dir.Write("plain", "x").string()));
    // 200 characters do not fit in sun_path, so the probe has to answer false without cutting the
    // path short or writing past the field.
    EXPECT_FALSE(CanConnectWayland(std::string(200, 'a')));
}

} // namespace
} // namespace nimbrel::test
