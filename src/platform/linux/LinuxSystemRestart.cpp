#include "platform/linux/LinuxSystemRestart.h"

#include <cerrno>
#include <ctime>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace nimbrel::linux_platform {

bool LinuxSystemRestart::RestartMachine(std::uint32_t graceSeconds, std::string_view message) {
    if (::geteuid() != 0) {
        return false;
    }
    // Everything the children need is prepared before fork: after it only plain system calls.
    std::string text(message);
    char wall[] = "/usr/bin/wall";
    char shutdown[] = "/sbin/shutdown";
    char restartFlag[] = "-r";
    char now[] = "now";
    char* wallArgs[] = {wall, text.data(), nullptr};
    char* shutdownArgs[] = {shutdown, restartFlag, now, text.data(), nullptr};
    const timespec grace{static_cast<time_t>(graceSeconds), 0};

    const pid_t child = ::fork();
    if (child < 0) {
        return false;
    }
    if (child == 0) {
        // Detach, so the restart goes on when the program ends within the grace period.
        ::setsid();
        if (::fork() != 0) {
            ::_exit(0);
        }
        if (const pid_t announce = ::fork(); announce == 0) {
            ::execv(wall, wallArgs);
            ::_exit(127);
        } else if (announce > 0) {
            ::waitpid(announce, nullptr, 0);
        }
        timespec left = grace;
        while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
        ::execv(shutdown, shutdownArgs);
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace nimbrel::linux_platform
