#pragma once
// The main dialog in its Qt window on a bench (or a machine without hardware), with a scripted
// prompter and a scratch directory as the current directory.

#include "app/CNimbrelDlg.h"
#include "app/ControlIds.h"
#include "app/Settings.h"
#include "run/RunHarness.h"
#include "support/ForwardingIo.h"
#include "ui/qt/CListCtrlExWidget.h"
#include "ui/qt/CNimbrelDlgWindow.h"
#include "ui/qt/ColorProgressBar.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>

namespace nimbrel::test {

// A flash cell that no erase brings back: every update of this controller fails its verify.
inline constexpr std::string_view kBrokenFlash =
    R"({"stuckBits":{"address":"0x200","mask":"0xFF"}})";

// Forwards to the machine and calls `onRead` before every configuration read, on the thread
// that reads (a worker thread during scans and runs).
class WatchedIo final : public ForwardingIo {
  public:
    using ForwardingIo::ForwardingIo;
    std::uint8_t PCI_Read_BYTE(std::uint32_t b, std::uint32_t d, std::uint32_t f,
                               std::uint32_t o) override {
        if (onRead) {
            onRead();
        }
        return inner_.PCI_Read_BYTE(b, d, f, o);
    }
    // Side-by-side workers would read past the watch: this machine takes one call at a time.
    bool ConcurrentUseSafe() const override { return false; }

    std::function<void()> onRead;
};

// Holds the thread that reads at the first configuration read where `when` (asked on that
// thread) is true, until the GUI thread opens the gate: the GUI thread can then look at the
// window while the work is surely still going on.
class ReadGate {
  public:
    ReadGate(WatchedIo& io, std::function<bool()> when) : io_(io), when_(std::move(when)) {
        io_.onRead = [this] {
            if (passed_ || !when_()) {
                return;
            }
            passed_ = true; // only the reading thread touches it
            std::unique_lock lock(mutex_);
            reached_ = true;
            opened_.wait(lock, [this] { return open_; });
        };
    }
    // Only once the work has ended (Run returned), so no thread still reads.
    ~ReadGate() {
        Open();
        io_.onRead = nullptr;
    }
    bool Reached() {
        const std::lock_guard lock(mutex_);
        return reached_;
    }
    void Open() {
        {
            const std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }

  private:
    WatchedIo& io_;
    std::function<bool()> when_;
    bool passed_ = false;
    std::mutex mutex_;
    std::condition_variable opened_;
    bool reached_ = false;
    bool open_ = false;
};

class QtHarness {
  public:
    explicit QtHarness(std::string_view benchJson = {}, std::string argumentText = {})
        : machine_(benchJson, dir.Path()), io_(std::make_unique<WatchedIo>(machine_.Io())),
          app_(machine_.Context(*io_, dir.Path().string(), std::move(argumentText), out, err)),
          window_(std::make_unique<qt::CNimbrelDlgWindow>()),
          dialog_(std::make_unique<CNimbrelDlg>(*app_, *window_, prompter, &window_->Runner())) {
        window_->AttachLogic(dialog_.get());
    }

    void WriteOptions(const UpdateOptions& options) {
        ASSERT_TRUE(SaveSettings(SettingsPathFor(dir.Path().string()), options));
    }
    // Start-up with the window hidden, then the window shown as the front end does.
    void StartUp() {
        window_->Initialize();
        if (!window_->HiddenRequested() && !dialog_->IsFinished()) {
            window_->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        }
        Settle();
    }
    static void Settle() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

    qt::CNimbrelDlgWindow& Window() { return *window_; }
    CNimbrelDlg& Dialog() { return *dialog_; }
    sim::Bench* Bench() { return machine_.Bench(); }
    sim::BenchPlatform* Platform() { return machine_.Platform(); }
    WatchedIo& Io() { return *io_; }
    QWidget* Control(int id) { return window_->Control(id); }
    QCheckBox* Box(int id) { return qobject_cast<QCheckBox*>(window_->Control(id)); }
    void Click(int id) {
        QWidget* w = Control(id);
        ASSERT_NE(w, nullptr) << id;
        QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(8, w->height() / 2));
        Settle();
    }
    qt::CListCtrlExWidget& List() { return *window_->ListWidget(); }
    std::string SettingsText() const {
        const auto path = dir.Path() / "orvikupd.ini";
        return std::filesystem::exists(path) ? dir.Read("orvikupd.ini") : std::string();
    }

    TempDir dir;
    std::ostringstream out;
    std::ostringstream err;
    ScriptedPrompter prompter;

  private:
    HarnessMachine machine_;
    std::unique_ptr<WatchedIo> io_;
    std::unique_ptr<AppContext> app_;
    std::unique_ptr<qt::CNimbrelDlgWindow> window_;
    std::unique_ptr<CNimbrelDlg> dialog_;
};

// The colour covering most of the rectangle of an image.
inline QRgb DominantColour(const QImage& image, const QRect& rect) {
    std::map<QRgb, int> counts;
    const QRect r = rect.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            ++counts[image.pixel(x, y) | 0xFF000000u];
        }
    }
    QRgb best = 0;
    int bestCount = -1;
    for (const auto& [colour, count] : counts) {
        if (count > bestCount) {
            best = colour;
            bestCount = count;
        }
    }
    return best;
}

inline QRgb ToQRgb(ColorRef c) {
    return qRgb(RedOf(c), GreenOf(c), BlueOf(c));
}

} // namespace nimbrel::test
