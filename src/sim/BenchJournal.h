#pragma once
// The bench's journal: one line per machine-level event, appended to a file. The file is
// opened only when a line is written, so loading a bench writes nothing.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel::sim {

class BenchJournal {
  public:
    explicit BenchJournal(std::optional<std::filesystem::path> file) : file_(std::move(file)) {}

    // Line breaks inside the text become spaces, so one event stays one line.
    // Returns false (and sets problem) when the file cannot be written.
    bool Append(std::string_view line, std::string& problem);
    bool Enabled() const { return file_.has_value(); }

  private:
    std::optional<std::filesystem::path> file_;
};

} // namespace nimbrel::sim
