#pragma once
// Runs the built nimbrelwin as a user would: in a directory of its own, with arguments,
// capturing standard output, standard error and the exit status.

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace nimbrel::test {

inline const char* ToolPath() {
    return NIMBREL_BINARY_DIR "/nimbrelwin";
}

struct ToolResult {
    int exitStatus = -1; // 0..255 as the shell sees it; -1 when the tool did not exit normally
    std::string out;
    std::string err;
};

// A scratch directory named after the running test, removed with it. Every one is new (the
// name has a random suffix), so two in one test are two directories.
class ToolDir {
  public:
    ToolDir() : path_(scratch_.Path()) { std::filesystem::create_directories(path_ / "work"); }

    ToolDir(const ToolDir&) = delete;
    ToolDir& operator=(const ToolDir&) = delete;

    // The tool's current directory; nothing else is put there unless a test writes it.
    std::filesystem::path Work() const { return path_ / "work"; }
    // Beside the working directory, for captured output and anything the tool must not see.
    std::filesystem::path Root() const { return path_; }

    std::filesystem::path Write(const std::string& name, std::string_view bytes) const {
        const auto file = Work() / name;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return file;
    }
    // Outside the working directory (bench files, images the tool is pointed at).
    std::filesystem::path WriteOutside(const std::string& name, std::string_view bytes) const {
        const auto file = Root() / name;
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return file;
    }
    std::string Read(const std::string& name) const { return ReadFile(Work() / name); }
    bool Exists(const std::string& name) const { return std::filesystem::exists(Work() / name); }

    // The text with this folder's path written "<scratch>", to compare runs in two folders.
    std::string WithoutPath(std::string text) const {
        const std::string path = path_.string();
        for (std::size_t at = text.find(path); at != std::string::npos; at = text.find(path, at)) {
            text.replace(at, path.size(), "<scratch>");
        }
        return text;
    }

    static std::string ReadFile(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

  private:
    TempDir scratch_;
    std::filesystem::path path_;
};

// Runs program with args (without the program name) in dir.Work(). The display variables
// are removed, so the tool never opens a window, unless `env` sets them again.
inline ToolResult RunProgram(const std::string& program, const ToolDir& dir,
                             const std::vector<std::string>& args,
                             const std::vector<std::pair<std::string, std::string>>& env = {}) {
    ToolResult result;
    const std::string outFile = (dir.Root() / "stdout.txt").string();
    const std::string errFile = (dir.Root() / "stderr.txt").string();
    const std::string work = dir.Work().string();
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv) {
        cargv.push_back(a.data());
    }
    cargv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        return result;
    }
    if (pid == 0) {
        const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
            ::chdir(work.c_str()) != 0) {
            ::_exit(126);
        }
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("QT_QPA_PLATFORM");
        for (const auto& [name, value] : env) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
        ::execv(cargv[0], cargv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            ADD_FAILURE() << "waitpid failed";
            return result;
        }
    }
    if (WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    }
    result.out = ToolDir::ReadFile(outFile);
    result.err = ToolDir::ReadFile(errFile);
    return result;
}

// Runs the built nimbrelwin (see RunProgram).
inline ToolResult RunTool(const ToolDir& dir, const std::vector<std::string>& args,
                          const std::vector<std::pair<std::string, std::string>>& env = {}) {
    return RunProgram(ToolPath(), dir, args, env);
}

} // namespace nimbrel::test
