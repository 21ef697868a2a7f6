#pragma once
// Message boxes of the headless front end: printed as "[caption] text" and answered at once.

#include "platform/Prompter.h"

#include <iosfwd>
#include <string>

namespace nimbrel {

inline constexpr std::string_view kProgramName = "nimbrelwin";

class TextPrompter final : public Prompter {
  public:
    // OK boxes are answered OK, Yes/No boxes with yesNoAnswer (Yes or No).
    TextPrompter(std::ostream& out, PromptAnswer yesNoAnswer);

    PromptAnswer ShowMessage(std::string_view text, std::string_view caption, PromptButtons buttons,
                             PromptIcon icon) override;
    // There is no file dialog without a window: always cancelled.
    std::optional<std::string> ChooseFile(std::string_view filter,
                                          std::string_view initialName) override;

  private:
    std::ostream& out_;
    PromptAnswer yesNoAnswer_;
};

} // namespace nimbrel
