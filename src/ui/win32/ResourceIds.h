#pragma once
// Resource numbers of the program's resource script (src/platform/windows/resources).

namespace nimbrel::win32 {

inline constexpr int kIddAboutBox = 100;
inline constexpr int kIdsAboutBox = 101;
inline constexpr int kIddMainDialog = 102;
inline constexpr int kIdrMainFrame = 128;

} // namespace nimbrel::win32
