#pragma once
// The About box (template 100). It has no logic of its own.

struct HWND__;
struct HINSTANCE__;

namespace nimbrel::win32 {

class CAboutDlg {
  public:
    // `owner` may be null: the box then has no owner window.
    CAboutDlg(HINSTANCE__* instance, HWND__* owner) : instance_(instance), owner_(owner) {}
    // Shows the box modally; returns the command that closed it.
    long long DoModal();

  private:
    HINSTANCE__* instance_;
    HWND__* owner_;
};

} // namespace nimbrel::win32
