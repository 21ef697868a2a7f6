/*
 * Turns each event into a single line and appends it by a fresh open, write and flush, so no file
 * stays open between calls.
 */
#include "sim/BenchJournal.h"

#include <fstream>

namespace nimbrel::sim {

bool BenchJournal::Append(std::string_view line, std::string& problem) {
    if (!file_) {
        return true;
    }
    std::string text(line);
    for (char& c : text) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    text += '\n';
    std::ofstream out(*file_, std::ios::binary | std::ios::app);
    out << text;
    // Pushes buffered text out now, so the check below sees a failed write.
    out.flush();
    if (!out) {
        problem = "cannot append to journal " + file_->string();
        return false;
    }
    return true;
}

} // namespace nimbrel::sim
