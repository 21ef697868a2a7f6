/*
 * Stands in for dialogs where nobody can answer: ShowMessage writes the box as text and returns an
 * answer fixed at construction, and ChooseFile reports no choice.
 */
#include "ui/text/TextPrompter.h"

#include <ostream>
#include <utility>

namespace nimbrel {

// "C:\tools\nimbrel.v2.exe" gives "nimbrel.v2", and ".bin" stays whole. A path that ends in a
// slash leaves nothing and takes the fallback.
std::string ExecutableCaption(std::string_view executablePath) {
    std::string_view name = executablePath;
    if (const std::size_t slash = name.find_last_of("/\\"); slash != std::string_view::npos) {
        name.remove_prefix(slash + 1);
    }
    // A leading dot belongs to the name, not to an extension.
    if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos && dot > 0) {
        name = name.substr(0, dot);
    }
    return std::string(name.empty() ? kProgramName : name);
}

TextPrompter::TextPrompter(std::ostream& out, PromptAnswer yesNoAnswer, std::string defaultCaption)
    : out_(out), yesNoAnswer_(yesNoAnswer), defaultCaption_(std::move(defaultCaption)) {}

PromptAnswer TextPrompter::ShowMessage(std::string_view text, std::string_view caption,
                                       PromptButtons buttons, PromptIcon) {
    std::string line;
    // The four extra characters are the two brackets, the space and the final newline.
    line.reserve(text.size() + caption.size() + 4);
    line += '[';
    line += caption.empty() ? std::string_view(defaultCaption_) : caption;
    line += "] ";
    // Box texts end their lines with CR LF; a terminal wants LF alone.
    for (char c : text) {
        if (c != '\r') {
            line += c;
        }
    }
    // The line already holds at least the brackets and a space, so back() is valid even for an
    // empty text.
    if (line.back() != '\n') {
        line += '\n';
    }
    out_ << line << std::flush;
    return buttons == PromptButtons::YesNo ? yesNoAnswer_ : PromptAnswer::Ok;
}

std::optional<std::string> TextPrompter::ChooseFile(std::string_view, std::string_view) {
    return std::nullopt;
}

} // namespace nimbrel
