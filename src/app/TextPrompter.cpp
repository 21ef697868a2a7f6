/*
 * Answers the dialog's prompts without a window: the text goes out as one captioned, flushed write
 * and the answer comes from the button set and the constructor's choice, so nothing here waits for
 * an operator.
 */
#include "app/TextPrompter.h"

#include <ostream>

namespace nimbrel {

TextPrompter::TextPrompter(std::ostream& out, PromptAnswer yesNoAnswer)
    : out_(out), yesNoAnswer_(yesNoAnswer) {}

PromptAnswer TextPrompter::ShowMessage(std::string_view text, std::string_view caption,
                                       PromptButtons buttons, PromptIcon) {
    std::string line;
    line.reserve(text.size() + caption.size() + 4);
    line += '[';
    line += caption.empty() ? kProgramName : caption;
    line += "] ";
    // Box texts end their lines with CR LF; a terminal wants LF alone.
    for (char c : text) {
        if (c != '\r') {
            line += c;
        }
    }
    // The bracketed prefix keeps line non-empty, so back() is valid even for an empty text.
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
