/*
 * Turns the program's prompts into Windows message boxes and a file-open dialog. Texts go from
 * UTF-8 to wide characters on the way in, and a chosen path comes back as UTF-8. The owner window
 * is asked for at each call, so a box gets whatever window exists at that moment, or none.
 */
#include "ui/win32/Win32Prompter.h"

#include "platform/windows/WideText.h"

#include <vector>

#include "ui/win32/WinApi.h"

namespace nimbrel::win32 {

using windows_platform::Utf8ToWide;
using windows_platform::WideToUtf8;

unsigned MessageBoxStyle(PromptButtons buttons, PromptIcon icon) {
    unsigned style = buttons == PromptButtons::YesNo ? MB_YESNO : MB_OK;
    switch (icon) {
    case PromptIcon::None:
        break;
    case PromptIcon::Information:
        style |= MB_ICONINFORMATION;
        break;
    case PromptIcon::Warning:
        style |= MB_ICONWARNING;
        break;
    case PromptIcon::Question:
        style |= MB_ICONQUESTION;
        break;
    case PromptIcon::Error:
        style |= MB_ICONERROR;
        break;
    case PromptIcon::Default:
        // Icon codes share one field, so exactly one is or-ed in. Default follows the buttons:
        // YesNo gives 0x4 | 0x20 = 0x24, Ok gives 0x30.
        style |= buttons == PromptButtons::YesNo ? MB_ICONQUESTION : MB_ICONWARNING;
        break;
    }
    return style;
}

std::wstring FileDialogFilter(std::string_view filter) {
    std::wstring out = Utf8ToWide(filter);
    for (wchar_t& c : out) {
        if (c == L'|') {
            c = L'\0';
        }
    }
    // Whatever the text ends with, the list ends with two NULs.
    out.push_back(L'\0');
    // "a|*.b" has 5 characters and becomes 7: a, NUL, *.b, NUL, NUL.
    out.push_back(L'\0');
    return out;
}

PromptAnswer Win32Prompter::ShowMessage(std::string_view text, std::string_view caption,
                                        PromptButtons buttons, PromptIcon icon) {
    const std::wstring body = Utf8ToWide(text);
    const std::wstring title = Utf8ToWide(caption.empty() ? defaultCaption_ : caption);
    const int answer = MessageBoxW(owner_ ? owner_() : nullptr, body.c_str(), title.c_str(),
                                   MessageBoxStyle(buttons, icon));
    if (buttons == PromptButtons::YesNo) {
        // Anything but IDYES counts as No, including the 0 returned when the box could not be
        // shown.
        return answer == IDYES ? PromptAnswer::Yes : PromptAnswer::No;
    }
    return PromptAnswer::Ok;
}

std::optional<std::string> Win32Prompter::ChooseFile(std::string_view filter,
                                                     std::string_view initialName) {
    const std::wstring filters = FileDialogFilter(filter);
    std::vector<wchar_t> file(32768, L'\0');
    const std::wstring initial = Utf8ToWide(initialName);
    // At most 32767 characters are copied, which leaves the last one as the terminating NUL.
    initial.copy(file.data(), std::min(initial.size(), file.size() - 1));
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = owner_ ? owner_() : nullptr;
    // The structure holds bare pointers, so filters and file must live until the dialog returns.
    ofn.lpstrFilter = filters.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT | OFN_ENABLESIZING;
    if (!GetOpenFileNameW(&ofn)) {
        // Cancelling and a dialog error look the same to the caller.
        return std::nullopt;
    }
    return WideToUtf8(file.data());
}

} // namespace nimbrel::win32
