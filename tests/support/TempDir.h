/*
 * Gives a test real files to work on: TempDir makes a new directory under the system's temporary
 * path and resolves names against it, while the free functions read and write whole files. They
 * open files in binary mode, so line endings and zero bytes come back as written. TempDir cannot
 * be copied, because the directory must be removed by one owner.
 */
#pragma once
// A scratch directory named after the running test, removed with it, and small file helpers.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::test {

// A file that cannot be opened gives an empty string, the same as an empty file; use Exists to
// tell them apart.
inline std::string ReadText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteText(const std::filesystem::path& file, std::string_view text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

inline void WriteBytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

class TempDir {
  public:
    // A random suffix and a directory that must be new keep parallel runs and several
    // directories in one test apart.
    TempDir() {
        std::string name = "nimbrel-";
        // Outside a running test there is no test info, and the name stays at the bare prefix.
        if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
            name += std::string(info->test_suite_name()) + "-" + info->name();
        }
        for (char& c : name) {
            // Names of parameterised tests contain slashes, which would otherwise be read as
            // nested directories.
            if (c == '/') {
                c = '_';
            }
        }
        // The cut bounds the directory name: at most 120 characters, a dash and eight hex digits
        // make 129.
        name = name.substr(0, 120) + "-";
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            char suffix[9];
            std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
            const auto candidate = std::filesystem::temp_directory_path() / (name + suffix);
            std::error_code error;
            // False means the directory already exists or could not be made; both lead to another
            // suffix, up to 100 tries.
            if (std::filesystem::create_directory(candidate, error)) {
                path_ = candidate;
                return;
            }
        }
        throw std::runtime_error("no new scratch directory for " + name);
    }
    ~TempDir() {
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    std::filesystem::path Write(const std::string& name, std::string_view text) const {
        WriteText(path_ / name, text);
        return path_ / name;
    }
    std::filesystem::path Write(const std::string& name,
                                const std::vector<std::uint8_t>& bytes) const {
        WriteBytes(path_ / name, bytes);
        return path_ / name;
    }
    std::string Read(const std::string& name) const { return ReadText(path_ / name); }
    bool Exists(const std::string& name) const { return std::filesystem::exists(path_ / name); }

  private:
    std::filesystem::path path_;
};

} // namespace nimbrel::test
