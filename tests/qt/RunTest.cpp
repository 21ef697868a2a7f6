// Start and Rescan in the window: Status cells painted in the result colours, the progress bar,
// repainting while a command runs with the operator's input dropped, and a screenshot.
#include "QtHarness.h"
#include "power/PowerCommands.h"

#include <QPushButton>
#include <QScrollBar>

#include <gtest/gtest.h>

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
    void Build(std::string_view secondFaults) {
        h = std::make_unique<QtHarness>(BenchOf(
            {Controller("01:00.0", R"("configVersion":"12 34 56 00 01 01 00 00")"),
             Controller("02:00.0", R"("configVersion":"12 34 56 00 01 03 00 00")", secondFaults)}));
        LoadFlash(*h->Bench(), 0, Image(1, 11));
        LoadFlash(*h->Bench(), 1, Image(3, 12));
        h->dir.Write("new.bin", AsText(Image(2, 13)));
        UpdateOptions options;
        options.firmwarePath = (h->dir.Path() / "new.bin").string();
        options.deviceSelected.fill(1);
        options.updateFirmware = 1;
        h->WriteOptions(options);
        h->StartUp();
        ASSERT_EQ(h->Dialog().Controllers().count, 2);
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
    ASSERT_EQ(h->Dialog().SlotStatus()[0], StatusCode::UpdatePass);
    ASSERT_EQ(h->Dialog().SlotStatus()[1], StatusCode::UpdateFail);
    ASSERT_FALSE(StatusRect(0).isEmpty());

    QImage image = ListImage();
    EXPECT_EQ(DominantColour(image, StatusRect(0)), qRgb(128, 255, 255));
    EXPECT_EQ(DominantColour(image, StatusRect(1)), qRgb(255, 162, 208));
    // Other cells keep the neutral white.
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

TEST_F(QtRun, WindowRepaintsDuringTheRunAndDropsTheOperatorsInput) {
    Build({});
    PaintSpy spy(h->Window());
    bool poked = false;
    h->Io().onRead = [&] {
        if (poked || !h->Window().Busy()) {
            return;
        }
        poked = true;
        // EnablePM stays enabled during a run; neither its click nor Esc may get through.
        QTest::mouseClick(h->Control(kIdEnablePM), Qt::LeftButton);
        QTest::keyClick(&h->Window(), Qt::Key_Escape);
        // The list stays enabled too: a click would select a row, Tab would walk its cells.
        QTest::mouseClick(h->List().viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 5));
        QTest::keyClick(&h->List(), Qt::Key_Tab);
    };
    h->Click(kIdStart);
    h->Io().onRead = nullptr;
    QtHarness::Settle();

    EXPECT_TRUE(poked);
    EXPECT_EQ(MessageTexts(h->prompter), std::vector<std::string>{std::string(kRestartQuestion)});
    EXPECT_FALSE(h->Dialog().IsEnded());
    EXPECT_TRUE(h->Window().isVisible());
    EXPECT_FALSE(h->List().selectionModel()->hasSelection());
    EXPECT_EQ(h->List().Control().NavigationItem(), -1);
    // The bar was painted after the first slot, before the run ended.
    EXPECT_NE(std::find(spy.barPositions.begin(), spy.barPositions.end(), 1),
              spy.barPositions.end());
    EXPECT_GT(spy.listPaints, 0);
    EXPECT_FALSE(h->Window().Busy());
    // Input after the run is taken again.
    h->Click(kIdEnablePM);
    ASSERT_EQ(h->prompter.messages.size(), 2u);
    const std::string last = h->prompter.messages.back().text;
    EXPECT_TRUE(last == kEnablePmOkText || last == kEnablePmFailText) << last;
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
    ASSERT_EQ(h->Dialog().SlotStatus()[0], StatusCode::UpdatePass);
    ASSERT_EQ(h->Dialog().SlotStatus()[1], StatusCode::UpdatePass);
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
    const QString file = QStringLiteral(NIMBREL_BINARY_DIR "/nimbrelwin-after-update.png");
    EXPECT_TRUE(shot.save(file)) << file.toStdString();
}

} // namespace
} // namespace nimbrel::test
