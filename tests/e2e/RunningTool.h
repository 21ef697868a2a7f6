#pragma once
// nimbrelwin started in the background, for tests that act while it runs: its standard error
// comes through a pipe the test reads as it comes, and the test may signal it.

#include "RunTool.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace nimbrel::test {

class RunningTool {
  public:
    // Starts the tool with args in dir.Work(); inChild runs in the child before the program
    // starts (limits, signal dispositions).
    RunningTool(const ToolDir& dir, const std::vector<std::string>& args,
                const std::function<void()>& inChild = {})
        : outFile_((dir.Root() / "stdout.txt").string()) {
        std::vector<std::string> argv{ToolPath()};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv;
        for (std::string& a : argv) {
            cargv.push_back(a.data());
        }
        cargv.push_back(nullptr);
        const std::string work = dir.Work().string();
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe failed";
            return;
        }
        pid_ = ::fork();
        if (pid_ < 0) {
            ADD_FAILURE() << "fork failed";
            return;
        }
        if (pid_ == 0) {
            const int out = ::open(outFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || ::dup2(out, 1) < 0 || ::dup2(ends[1], 2) < 0 ||
                ::chdir(work.c_str()) != 0) {
                ::_exit(126);
            }
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
            ::unsetenv("QT_QPA_PLATFORM");
            // The tool starts with the stop signals as a terminal gives them, whatever this
            // test was started under (a background job or nohup ignores SIGINT or SIGHUP).
            for (const int stop : {SIGTERM, SIGINT, SIGHUP}) {
                ::signal(stop, SIG_DFL);
            }
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            if (inChild) {
                inChild();
            }
            ::execv(cargv[0], cargv.data());
            ::_exit(127);
        }
        ::close(ends[1]);
        errFd_ = ends[0];
    }
    ~RunningTool() {
        if (pid_ > 0 && !waited_) {
            ::kill(pid_, SIGKILL);
            Finish();
        }
        if (errFd_ >= 0) {
            ::close(errFd_);
        }
    }
    RunningTool(const RunningTool&) = delete;
    RunningTool& operator=(const RunningTool&) = delete;

    // Reads standard error until it holds text; false when the tool closed it first or the
    // time ran out.
    bool WaitForErr(const std::string& text,
                    std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (err_.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) {
                return false;
            }
        }
        return true;
    }

    void Signal(int signal) const { ::kill(pid_, signal); }

    // From now on the tool's writes past `bytes` fail as on a disk that filled up under it
    // (EFBIG); start it with SIGXFSZ ignored. False when the limit could not be set.
    bool LimitFileSize(rlim_t bytes) const {
        const rlimit limit{bytes, bytes};
        return ::prlimit(pid_, RLIMIT_FSIZE, &limit, nullptr) == 0;
    }

    // Waits for the end; the raw wait status stays in RawStatus().
    ToolResult Finish() {
        while (ReadSome(-1)) {
        }
        ToolResult result;
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0) {
            if (errno != EINTR) {
                ADD_FAILURE() << "waitpid failed";
                return result;
            }
        }
        waited_ = true;
        rawStatus_ = status;
        if (WIFEXITED(status)) {
            result.exitStatus = WEXITSTATUS(status);
        }
        result.out = ToolDir::ReadFile(outFile_);
        result.err = err_;
        return result;
    }
    int RawStatus() const { return rawStatus_; }

  private:
    bool ReadSome(int timeoutMs) {
        pollfd p{errFd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, timeoutMs);
        if (ready <= 0) {
            return ready < 0 && errno == EINTR;
        }
        char chunk[4096];
        const ssize_t got = ::read(errFd_, chunk, sizeof chunk);
        if (got <= 0) {
            return got < 0 && errno == EINTR;
        }
        err_.append(chunk, static_cast<std::size_t>(got));
        return true;
    }

    std::string outFile_;
    pid_t pid_ = -1;
    int errFd_ = -1;
    std::string err_;
    bool waited_ = false;
    int rawStatus_ = 0;
};

// Runs the tool to its end with files limited to `bytes`: a write past that fails as on a
// full disk (EFBIG; the signal the kernel would send is ignored).
inline ToolResult RunToolWithFileLimit(const ToolDir& dir, const std::vector<std::string>& args,
                                       rlim_t bytes) {
    RunningTool tool(dir, args, [bytes] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, bytes};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    return tool.Finish();
}

} // namespace nimbrel::test
