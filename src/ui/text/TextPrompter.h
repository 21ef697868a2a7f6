#pragma once
// Message boxes of the headless front end: printed as "[caption] text" and answered at once.

#include "app/Version.h"
#include "platform/Prompter.h"

#include <iosfwd>
#include <string>
#include <string_view>

namespace nimbrel {

// The file name of executablePath (either kind of slash) without its last extension, as a
// box that names no caption shows it; kProgramName when nothing is left.
std::string ExecutableCaption(std::string_view executablePath);

class TextPrompter final : public Prompter {
  public:
    // OK boxes are answered OK, Yes/No boxes with yesNoAnswer (Yes or No); boxes that name no
    // caption get defaultCaption.
    TextPrompter(std::ostream& out, PromptAnswer yesNoAnswer,
                 std::string defaultCaption = std::string(kProgramName));

    PromptAnswer ShowMessage(std::string_view text, std::string_view caption, PromptButtons buttons,
                             PromptIcon icon) override;
    // There is no file dialog without a window: always cancelled.
    std::optional<std::string> ChooseFile(std::string_view filter,
                                          std::string_view initialName) override;

  private:
    std::ostream& out_;
    PromptAnswer yesNoAnswer_;
    std::string defaultCaption_;
};

} // namespace nimbrel
