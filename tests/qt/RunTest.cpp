// Start and Rescan in the window: Status cells painted in the result colours, the progress bar,
// repainting while a command runs with the operator's input dropped, and a screenshot.
#include "QtHarness.h"
#include "power/PowerCommands.h"
#include "support/TempDir.h"

#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>

namespace nimbrel::test {
namespace {

constexpr std::string_view kRestartQuestion =
    "Please reboot the system to make the new settings validate.";

// Records the bar position at every paint of the bar while a command runs, and how often the
// list was painted meanwhile.
class PaintSpy : public QObject {
  public:
    PaintSpy(qt::CNimbrelDlgWindow& window) : window_(window) {
        window.ProgressBar()->installEventFilter(this);
        window.ListWidget()->viewport()->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && window_.Busy()) {
            if (watched == window_.ProgressBar()) {
                barPositions.push_back(window_.ProgressBar()->Pos());
            } else {
                ++listPaints;
            }
        }
        return false;
    }
    std::vector<int> barPositions;
    int listPaints = 0;

  private:
    qt::CNimbrelDlgWindow& window_;
};

class QtRun : public ::testing::Test {
  protected:
    // `slow` goes into both controllers' device objects.
    void Build(std::string_view secondFaults, std::string_view slow = {}) {
        const std::string extra = slow.empty() ? std::string() : "," + std::string(slow);
        h = std::make_unique<QtHarness>(
            BenchOf({Controller("01:00.0", R"("configVersion":"12 34 56 00 01 01 00 00")" + extra),
                     Controller("02:00.0", R"("configVersion":"12 34 56 00 01 03 00 00")" + extra,
                                secondFaults)}));
        LoadFlash(*h->Bench(), 0, Image(1, 11));
        LoadFlash(*h->Bench(), 1, Image(3, 12));
        h->dir.Write("new.bin", AsText(Image(2, 13)));
        UpdateOptions options;
        options.firmwarePath = (h->dir.Path() / "new.bin").string();
        options.deviceSelected.fill(1);
        options.updateFirmware = 1;
        h->WriteOptions(options);
        h->StartUp();
        ASSERT_EQ(h->Dialog().Session().controllers().count, 2);
    }
    QImage ListImage() { return h->List().viewport()->grab().toImage(); }
    QRect StatusRect(int row) {
        const QRect cell = h->List().visualRect(h->List().model()->index(row, kStatus));
        return cell.intersected(h->List().viewport()->rect()).adjusted(2, 2, -2, -2);
    }

    std::unique_ptr<QtHarness> h;
};

TEST_F(QtRun, OnePassOneFailPaintsTheStatusCellsAndEndsTheBarRed) {
    Build(kBrokenFlash);
    h->Click(kIdStart);
    ASSERT_EQ(h->Dialog().Session().slotStatus()[0], StatusCode::UpdatePass);
    ASSERT_EQ(h->Dialog().Session().slotStatus()[1], StatusCode::UpdateFail);
    ASSERT_FALSE(StatusRect(0).isEmpty());

    QImage image = ListImage();
    EXPECT_EQ(DominantColour(image, StatusRect(0)), qRgb(128, 255, 255));
    EXPECT_EQ(DominantColour(image, StatusRect(1)), qRgb(255, 162, 208));
    // Other cells keep the neutral white (the run scrolled to the Status column: back first).
    h->List().horizontalScrollBar()->setValue(0);
    QtHarness::Settle();
    image = ListImage();
    const QRect bus = h->List().visualRect(h->List().model()->index(0, 1)).adjusted(2, 2, -2, -2);
    EXPECT_EQ(DominantColour(image, QRect(bus.left(), bus.top(), 4, bus.height())),
              qRgb(255, 255, 255));

    // Scrolled into view, the whole Status cell shows the colour behind its text.
    h->List().Control().EnsureCellVisible(1, kStatus);
    QtHarness::Settle();
    image = ListImage();
    EXPECT_EQ(DominantColour(image, StatusRect(1)), qRgb(255, 162, 208));
    EXPECT_EQ(h->List().model()->index(1, kStatus).data().toString().toStdString(),
              "Update SPI flash ROM fail.");

    qt::ColorProgressBar* bar = h->Window().ProgressBar();
    EXPECT_EQ(bar->BarColor(), Rgb(255, 0, 0));
    EXPECT_EQ(bar->Pos(), 2);
    EXPECT_EQ(bar->High(), 2);
    const QImage barImage = bar->grab().toImage();
    EXPECT_EQ(barImage.pixel(bar->width() / 2, bar->height() / 2) | 0xFF000000u, qRgb(255, 0, 0));
    EXPECT_EQ(bar->FilledWidth(), bar->contentsRect().width() - 2);
}

// While the first slot is being programmed (held there by a gate) the GUI thread runs on: a
// timer keeps firing, the run's controls show disabled, the Status cell shows the phase, and
// the operator's clicks and keys do nothing.
TEST_F(QtRun, WhileASlotRunsTheWindowStaysLiveAndDropsTheOperatorsInput) {
    Build({}, R"("transfer":{"idleAfterPolls":8})");
    PaintSpy spy(h->Window());
    const std::vector<std::uint8_t> image = Image(2, 13);
    sim::Bench& bench = *h->Bench();
    // Half of the image programmed into slot 0.
    ReadGate gate(h->Io(), [&] { return bench.FlashMemory(0)[0x4000] == image[0x4000]; });
    ASSERT_NE(bench.FlashMemory(0)[0x4000], image[0x4000]);

    int ticks = 0;
    int ticksAtGate = -1;
    bool looked = false;
    bool busy = false;
    std::map<int, bool> enabled;
    std::string status;
    QTimer timer;
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        if (looked || !gate.Reached()) {
            return;
        }
        if (ticksAtGate < 0) {
            ticksAtGate = ticks; // let the messages posted so far arrive first
            return;
        }
        if (ticks < ticksAtGate + 3) {
            return;
        }
        looked = true;
        busy = h->Window().Busy();
        for (int id :
             {kIdStart, kIdRescan, kIdFwBrowser, kIdCheckFw, kIdDev0, kIdDisablePM, kIdEnablePM}) {
            enabled[id] = h->Control(id)->isEnabled();
        }
        status = h->List().model()->index(0, kStatus).data().toString().toStdString();
        // DisablePM and EnablePM look enabled; neither their clicks nor Esc may get through.
        QTest::mouseClick(h->Control(kIdDisablePM), Qt::LeftButton);
        QTest::mouseClick(h->Control(kIdEnablePM), Qt::LeftButton);
        QTest::keyClick(&h->Window(), Qt::Key_Escape);
        // The list stays enabled too: a click would select a row, Tab would walk its cells.
        QTest::mouseClick(h->List().viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 5));
        QTest::keyClick(&h->List(), Qt::Key_Tab);
        gate.Open();
    });
    timer.start();
    h->Click(kIdStart);
    timer.stop();
    QtHarness::Settle();

    ASSERT_TRUE(looked);
    EXPECT_GT(ticks, ticksAtGate);
    EXPECT_TRUE(busy);
    EXPECT_FALSE(enabled[kIdStart]);
    EXPECT_FALSE(enabled[kIdRescan]);
    EXPECT_FALSE(enabled[kIdFwBrowser]);
    EXPECT_FALSE(enabled[kIdCheckFw]);
    EXPECT_FALSE(enabled[kIdDev0]);
    EXPECT_TRUE(enabled[kIdDisablePM]);
    EXPECT_TRUE(enabled[kIdEnablePM]);
    EXPECT_TRUE(status.starts_with("Programming ") && status.ends_with("%")) << status;

    // At the end all is as without the gate: both passed, one restart question, no PM box.
    EXPECT_EQ(h->Dialog().Session().slotStatus()[0], StatusCode::UpdatePass);
    EXPECT_EQ(h->Dialog().Session().slotStatus()[1], StatusCode::UpdatePass);
    EXPECT_EQ(MessageTexts(h->prompter), std::vector<std::string>{std::string(kRestartQuestion)});
    EXPECT_FALSE(h->Dialog().IsEnded());
    EXPECT_TRUE(h->Window().isVisible());
    EXPECT_FALSE(h->List().selectionModel()->hasSelection());
    EXPECT_EQ(h->List().Control().NavigationItem(), -1);
    EXPECT_EQ(h->List().model()->index(0, kStatus).data().toString().toStdString(),
              "Update SPI flash ROM pass.");
    EXPECT_EQ(h->Window().ProgressBar()->Pos(), 2);
    EXPECT_GT(spy.listPaints, 0);
    EXPECT_FALSE(h->Window().Busy());
    // Input after the run is taken again.
    h->Click(kIdEnablePM);
    ASSERT_EQ(h->prompter.messages.size(), 2u);
    const std::string last = h->prompter.messages.back().text;
    EXPECT_TRUE(last == kEnablePmOkText || last == kEnablePmFailText) << last;
}

// The run starts with the Status column scrolled into view, by the list's own rule, and ends
// with the list scrolled back to where it was before the run.
TEST_F(QtRun, RunScrollsTheStatusColumnIntoViewAndBackAfterwards) {
    Build({});
    QScrollBar* bar = h->List().horizontalScrollBar();
    bar->setValue(6);
    QtHarness::Settle();
    ASSERT_EQ(bar->value(), 6);
    ASSERT_LT(h->List().viewport()->width(),
              h->List().columnViewportPosition(kStatus) + h->List().columnWidth(kStatus));
    // The Status column's right edge while the end-of-run boxes are up.
    std::optional<int> statusRightAtTheEnd;
    h->prompter.onShow = [&](const PromptRecord&) {
        if (!statusRightAtTheEnd) {
            statusRightAtTheEnd =
                h->List().columnViewportPosition(kStatus) + h->List().columnWidth(kStatus);
        }
    };
    h->Click(kIdStart);
    ASSERT_TRUE(statusRightAtTheEnd.has_value()) << "no end-of-run box";
    EXPECT_EQ(*statusRightAtTheEnd, h->List().viewport()->width());
    EXPECT_EQ(bar->value(), 6);
}

TEST_F(QtRun, RescanRepaintsItsStages) {
    Build({});
    PaintSpy spy(h->Window());
    h->Click(kIdRescan);
    EXPECT_EQ(h->Window().ProgressBar()->Pos(), 3);
    EXPECT_EQ(h->Window().ProgressBar()->BarColor(), Rgb(0, 128, 255));
    EXPECT_NE(std::find(spy.barPositions.begin(), spy.barPositions.end(), 1),
              spy.barPositions.end());
    EXPECT_EQ(h->List().model()->rowCount(), 2);
}

TEST_F(QtRun, ScreenshotAfterASuccessfulUpdate) {
    Build({});
    h->Click(kIdStart);
    ASSERT_EQ(h->Dialog().Session().slotStatus()[0], StatusCode::UpdatePass);
    ASSERT_EQ(h->Dialog().Session().slotStatus()[1], StatusCode::UpdatePass);
    const QImage image = ListImage();
    EXPECT_EQ(DominantColour(image, StatusRect(0)), qRgb(128, 255, 255));
    EXPECT_EQ(DominantColour(image, StatusRect(1)), qRgb(128, 255, 255));
    EXPECT_EQ(h->Window().ProgressBar()->BarColor(), Rgb(0, 128, 255));

    // The operator double-clicks a Status cell to read it.
    const QRect status = StatusRect(0);
    QTest::mouseDClick(h->List().viewport(), Qt::LeftButton, Qt::NoModifier,
                       QPoint(status.left() + 2, status.center().y()));
    QtHarness::Settle();
    EXPECT_EQ(h->List().columnViewportPosition(kStatus) + h->List().columnWidth(kStatus),
              h->List().viewport()->width());
    h->List().clearSelection();
    h->List().setCurrentIndex(QModelIndex());
    QtHarness::Settle();

    const QImage shot = h->Window().grab().toImage();
    EXPECT_EQ(shot.size(), h->Window().size());
    const TempDir scratch;
    const QString file = QString::fromStdString((scratch / "nimbrelwin-after-update.png").string());
    EXPECT_TRUE(shot.save(file)) << file.toStdString();
}

} // namespace
} // namespace nimbrel::test
