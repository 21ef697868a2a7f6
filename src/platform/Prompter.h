#pragma once
// Message boxes and the file-open dialog, as the dialog logic asks for them.

#include <optional>
#include <string>
#include <string_view>

namespace nimbrel {

enum class PromptButtons { Ok, YesNo };
// Default: the warning icon for an OK box, the question icon for a Yes/No box.
enum class PromptIcon { Default, None, Information, Warning, Question, Error };
enum class PromptAnswer { Ok, Yes, No };

class Prompter {
  public:
    virtual ~Prompter() = default;
    // An empty caption means the executable's name without its extension.
    virtual PromptAnswer ShowMessage(std::string_view text, std::string_view caption,
                                     PromptButtons buttons, PromptIcon icon) = 0;
    // File-open dialog; nullopt when the operator cancels.
    virtual std::optional<std::string> ChooseFile(std::string_view filter,
                                                  std::string_view initialName) = 0;
};

} // namespace nimbrel
