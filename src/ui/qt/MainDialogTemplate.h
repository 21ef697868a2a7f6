#pragma once
// The controls of the main dialog (template 102) in template order, which is the tab order.
// Positions and sizes are in dialog units.

#include <string>
#include <vector>

namespace nimbrel::qt {

enum class ControlKind { DefaultButton, Button, Edit, Static, CheckBox, ListView, Progress };

struct TemplateControl {
    int id; // -1 for the static text
    ControlKind kind;
    std::string text;
    int x, y, w, h;
    bool visible;
};

inline constexpr int kMainDialogWidthDlu = 353;
inline constexpr int kMainDialogHeightDlu = 359;

std::vector<TemplateControl> MainDialogTemplate();

// About box (template 100).
inline constexpr int kAboutWidthDlu = 170;
inline constexpr int kAboutHeightDlu = 62;
inline constexpr const char* kAboutCaption = "關於 NimbrelWin";
inline constexpr const char* kAboutText = "NimbrelWin, 1.0 版";
inline constexpr const char* kAboutOkText = "確定";

} // namespace nimbrel::qt
