/*
 * Loads a flash image into memory and writes one back, reporting failures as text in problem
 * instead of throwing filesystem errors. Reading checks existence, type and size before the buffer
 * is allocated; writing goes to a neighbouring temporary file that takes the target's name only
 * once it is complete.
 */
#include "sim/FlashFile.h"
#include "platform/Utf8Path.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

namespace nimbrel::sim {

bool ReadFlashFile(const std::filesystem::path& file, std::uint32_t limit,
                   std::vector<std::uint8_t>& out, std::string& problem) {
    std::error_code ec;
    const auto status = std::filesystem::status(file, ec);
    if (ec || !std::filesystem::exists(status)) {
        problem = "file not found";
        return false;
    }
    if (!std::filesystem::is_regular_file(status)) {
        problem = "not a regular file";
        return false;
    }
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) {
        problem = "cannot read: " + ec.message();
        return false;
    }
    // Checked before allocating, so an oversized file costs no memory. A shorter file is accepted
    // and out gets the file's size, not limit; an empty file gives an empty vector.
    if (size > limit) {
        problem = "file of " + std::to_string(size) + " bytes is larger than the flash (" +
                  std::to_string(limit) + " bytes)";
        return false;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        problem = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    out.assign(static_cast<std::size_t>(size), 0);
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
    // Catches a file that shrank after its size was taken.
    if (in.gcount() != static_cast<std::streamsize>(out.size())) {
        problem = "short read";
        return false;
    }
    return true;
}

bool WriteFlashFile(const std::filesystem::path& file, const std::vector<std::uint8_t>& data,
                    std::string& problem) {
    std::filesystem::path temp = file;
    temp += ".new";
    // A file kept in the current directory may not have its folder yet.
    if (file.has_parent_path()) {
        // The error is not read here: if the folder is still absent, opening the temporary file
        // fails and reports it.
        std::error_code ec;
        std::filesystem::create_directories(file.parent_path(), ec);
    }
    {
        // The inner scope closes the stream before the rename, which Windows may refuse for an
        // open file.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) {
            problem = "cannot write " + Utf8FromPath(temp) + ": " + std::strerror(errno);
            return false;
        }
        out.write(reinterpret_cast<const char*>(data.data()),
                  static_cast<std::streamsize>(data.size()));
        // Buffered bytes may fail only when flushed, so the stream is tested afterwards.
        out.flush();
        if (!out) {
            problem = "cannot write " + Utf8FromPath(temp);
            out.close();
            std::error_code ignored;
            std::filesystem::remove(temp, ignored);
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temp, file, ec);
    if (ec) {
        problem = "cannot replace " + Utf8FromPath(file) + ": " + ec.message();
        std::filesystem::remove(temp, ec);
        return false;
    }
    return true;
}

} // namespace nimbrel::sim
