#pragma once
// Message boxes (MessageBoxW) and the file-open dialog (GetOpenFileNameW), owned by the main
// dialog while it is on screen.

#include "platform/Prompter.h"

#include <functional>
#include <string>

struct HWND__;

namespace nimbrel::win32 {

// MB_ flags of a box: its buttons and icon.
unsigned MessageBoxStyle(PromptButtons buttons, PromptIcon icon);
// "(*.*)|*.*||" as the file dialog takes it: pairs separated by NUL, ending with two NULs.
std::wstring FileDialogFilter(std::string_view filter);

class Win32Prompter final : public Prompter {
  public:
    // `owner` gives the window to own the boxes, or null; `defaultCaption` stands in for an
    // empty caption.
    Win32Prompter(std::function<HWND__*()> owner, std::string defaultCaption)
        : owner_(std::move(owner)), defaultCaption_(std::move(defaultCaption)) {}

    PromptAnswer ShowMessage(std::string_view text, std::string_view caption, PromptButtons buttons,
                             PromptIcon icon) override;
    std::optional<std::string> ChooseFile(std::string_view filter,
                                          std::string_view initialName) override;

  private:
    std::function<HWND__*()> owner_;
    std::string defaultCaption_;
};

} // namespace nimbrel::win32
