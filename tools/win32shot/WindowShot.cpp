// Takes a picture of the Windows window after an update: opens the main dialog on a bench
// file in the current directory's settings, presses Start, answers the end-of-run boxes (No to
// the restart), scrolls the device list back to its first column, then writes the window as it
// stands on the screen to a PNG file.
//
//   win32shot BENCH.json OUT.png [ABOUT.png]
//
// With ABOUT.png the About box, opened from the system menu afterwards, is saved there too.
#include "app/AppContext.h"
#include "app/CNimbrelDlg.h"
#include "app/ControlIds.h"
#include "main/BenchContext.h"
#include "platform/Utf8Path.h"
#include "platform/windows/ProcessStart.h"
#include "platform/windows/WideText.h"
#include "sim/Bench.h"
#include "sim/BenchPlatform.h"
#include "ui/win32/CNimbrelDlgWindow.h"
#include "ui/win32/RunNimbrelWindow.h"

#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "win32ui/BoxAnswerer.h"

namespace {

using namespace nimbrel;

// PNG stores its integers with the most significant byte first: 800 (0x320) becomes 00 00 03 20.
void PutBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// Appends one chunk: length, four-letter type, data, checksum. The length counts the data alone,
// while the checksum covers type and data. Empty data is fine, as for IEND, where the length is 0
// and the checksum covers just the type. type must point to at least four characters.
void PutChunk(std::vector<std::uint8_t>& out, const char* type,
              const std::vector<std::uint8_t>& data) {
    PutBigEndian(out, static_cast<std::uint32_t>(data.size()));
    // Kept as an index, not a pointer, because the inserts below may move the buffer.
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32(0, out.data() + start, static_cast<uInt>(out.size() - start));
    PutBigEndian(out, static_cast<std::uint32_t>(crc));
}

// RGB rows, top row first, each led by the PNG "no filter" byte.
bool WritePng(const std::string& path, int width, int height,
              const std::vector<std::uint8_t>& rows) {
    // packedSize goes in as the room available and comes back as the bytes used, hence the resize
    // after compressing.
    uLongf packedSize = compressBound(static_cast<uLong>(rows.size()));
    std::vector<std::uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, rows.data(), static_cast<uLong>(rows.size()), 9) !=
        Z_OK) {
        return false;
    }
    packed.resize(packedSize);
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header;
    PutBigEndian(header, static_cast<std::uint32_t>(width));
    PutBigEndian(header, static_cast<std::uint32_t>(height));
    header.insert(header.end(), {8, 2, 0, 0, 0}); // 8-bit RGB
    // PNG requires IHDR first and IEND last.
    PutChunk(png, "IHDR", header);
    PutChunk(png, "IDAT", packed);
    PutChunk(png, "IEND", {});
    std::ofstream file(PathFromUtf8(path), std::ios::binary);
    file.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    return static_cast<bool>(file);
}

// The window's rectangle as the screen shows it.
bool CaptureWindow(HWND window, const std::string& path) {
    RECT r{};
    GetWindowRect(window, &r);
    const int width = r.right - r.left;
    const int height = r.bottom - r.top;
    // The pixels are copied from the screen, not asked of the window, so anything lying over the
    // window ends up in the picture too.
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
    // GetDIBits needs the bitmap not to be selected into a device context, so the old object goes
    // back before the pixels are read.
    SelectObject(memory, old);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // top row first
    info.bmiHeader.biPlanes = 1;
    // At 32 bits a row is exactly width * 4 bytes. Rows of 24-bit pixels would be padded to a
    // multiple of four, and the indexing below would be off.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(width) * height * 4);
    const int lines =
        GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), bgra.data(), &info, DIB_RGB_COLORS);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    // Checked only after the handles are released, so a failed read does not leak them.
    if (lines != height) {
        return false;
    }
    std::vector<std::uint8_t> rows;
    // Each row takes three bytes a pixel plus the filter byte: 800 by 600 needs 600 * 2401 =
    // 1440600 bytes.
    rows.reserve(static_cast<std::size_t>(height) * (width * 3 + 1));
    for (int y = 0; y < height; ++y) {
        rows.push_back(0);
        for (int x = 0; x < width; ++x) {
            // Windows delivers blue, green, red and a fourth byte; PNG wants red, green, blue, so
            // the order is turned round and the fourth byte dropped.
            const std::uint8_t* p = &bgra[(static_cast<std::size_t>(y) * width + x) * 4];
            rows.insert(rows.end(), {p[2], p[1], p[0]});
        }
    }
    return WritePng(path, width, height, rows);
}

// The screen is read back as the display server shows it, and Wine hands a window's drawing to
// the server on its own time: run the messages that come for a moment, then take the picture.
void SettleOnScreen() {
    constexpr DWORD kSettleMs = 500;
    const DWORD start = GetTickCount();
    for (DWORD waited = 0; waited < kSettleMs; waited = GetTickCount() - start) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, kSettleMs - waited, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    GdiFlush();
}

// Timer callback for the About box. It is a plain function and can capture nothing, so main hands
// over the path and the result flag as window properties.
void CALLBACK SaveBoxAndClose(HWND box, UINT, UINT_PTR timer, DWORD) {
    // A window timer repeats until it is killed; stopping it first keeps this to one capture.
    KillTimer(box, timer);
    const auto* path = static_cast<const std::string*>(GetPropW(box, L"win32shot.path"));
    auto* written = static_cast<bool*>(GetPropW(box, L"win32shot.written"));
    if (path != nullptr && written != nullptr) {
        *written = CaptureWindow(box, *path);
    }
    // Properties have to be removed before their window is destroyed, so this comes ahead of the
    // message that closes the box.
    RemovePropW(box, L"win32shot.path");
    RemovePropW(box, L"win32shot.written");
    // Posted, so the box handles its OK click after this callback has returned.
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

} // namespace

int main() {
    const std::vector<std::string> args = windows_platform::Utf8Arguments();
    if (args.size() != 3 && args.size() != 4) {
        std::cerr << "usage: win32shot BENCH.json OUT.png [ABOUT.png]\n";
        return 2;
    }
    std::string error;
    std::unique_ptr<sim::Bench> bench = sim::Bench::FromFile(PathFromUtf8(args[1]), error);
    if (!bench) {
        std::cerr << "win32shot: " << error << '\n';
        return 2;
    }
    sim::BenchPlatform platform(*bench);
    AppContext app = BenchAppContext(*bench, platform, windows_platform::ProcessCurrentDirectory(),
                                     "", std::cout, std::cerr);
    test::BoxAnswerer boxes(nullptr);
    bool written = false;
    bool aboutWritten = false;
    const std::optional<int> status = win32::RunNimbrelWindow(
        app, "NimbrelWin", nullptr, [&](win32::CNimbrelDlgWindow& window, CNimbrelDlg&) {
            const HWND dlg = window.Handle();
            boxes.SetMainWindow(dlg);
            SendMessageW(GetDlgItem(dlg, kIdStart), BM_CLICK, 0, 0);
            // The picture shows the list from its first column, whatever the run scrolled to.
            const HWND list = GetDlgItem(dlg, kIdDeviceList);
            ListView_Scroll(list, -GetScrollPos(list, SB_HORZ) - 0x7FFF, 0);
            RedrawWindow(dlg, nullptr, nullptr,
                         RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
            SettleOnScreen();
            written = CaptureWindow(dlg, args[2]);
            if (args.size() == 4) {
                // The box is saved once it has painted: a timer comes after the painting.
                boxes.beforeAnswer = [&](HWND box) {
                    SetPropW(box, L"win32shot.path", const_cast<std::string*>(&args[3]));
                    SetPropW(box, L"win32shot.written", &aboutWritten);
                    SetTimer(box, 1, 100, SaveBoxAndClose);
                    return false;
                };
                SendMessageW(dlg, WM_SYSCOMMAND, kIdmAboutBox, 0);
                boxes.beforeAnswer = nullptr;
                written = written && aboutWritten;
            }
            PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        });
    if (!status || !written) {
        std::cerr << "win32shot: no picture taken"
                  << (status ? ", the window closed before it was shown\n" : ", no window\n");
        return 1;
    }
    for (const test::SeenBox& box : boxes.seen) {
        std::cerr << "answered: " << windows_platform::WideToUtf8(box.caption) << '\n';
    }
    return 0;
}
