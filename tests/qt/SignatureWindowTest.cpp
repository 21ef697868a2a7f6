// A refused image signature in the window: the operator who pressed Start, or Check FW after
// its own box, is told why in one box; "/A" (also with "/S") says it on standard error only.
#include "QtHarness.h"
#include "image/SignatureTestData.h"
#include "support/FakeKeyFolder.h"
#include "ui/qt/RunNimbrelWindow.h"
#include "update/FirmwareFileCheck.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <algorithm>

namespace nimbrel::test {
namespace {

// Searched for in both the box texts and the standard error text, so one prefix shows where the
// reason was said and how many times.
constexpr std::string_view kReason = "firmware signature refused: ";

// Counts matches that do not overlap: after a hit the search goes on behind it, so "aaaa" holds
// "aa" twice. `words` must not be empty, because an empty match would not move `at` forward and
// the loop would not end.
int Count(const std::string& text, std::string_view words) {
    int n = 0;
    for (std::size_t at = text.find(words); at != std::string::npos;
         at = text.find(words, at + words.size())) {
        ++n;
    }
    return n;
}

// Two controllers on a bench, a valid image signed by a key that is not trusted, and the
// settings that select both for an update.
class SignedImageWindow {
  public:
    // The initializers run in the order the members are declared, not in the order written here.
    // The bench comes up on `dir` first, then the key folder with key A alone, then the context,
    // which takes its streams and directory from this object.
    explicit SignedImageWindow(std::string arguments)
        : machine_(BenchOf({Controller("01:00.0"), Controller("02:00.0")}), dir.Path()),
          keys_(Keys({kKeyA})), app_(machine_.Context(machine_.Io(), dir.Path().string(),
                                                      std::move(arguments), out, err)) {
        image = dir.Write("new.bin", AsText(Image(2, 13))).string();
        // The signature lies beside the image under the image's name plus ".minisig". Key B made
        // it and `keys_` holds key A, so what fails is the trust in the key.
        dir.Write("new.bin.minisig", std::string(kSignedByB));
        UpdateOptions options;
        options.firmwarePath = image;
        // Sets the byte of every slot, also of those without a controller; the bench fills two.
        options.deviceSelected.fill(1);
        options.updateFirmware = 1;
        // The settings go into the directory the context was given, and they must be there before
        // the window runs because no test here sets an option by hand.
        EXPECT_TRUE(SaveSettings(SettingsPathFor(dir.Path().string()), options));
        app_->trustedKeys = &keys_;
        // Full copies taken before any run, the reference for FlashUnchanged.
        before_ = {machine_.Bench()->FlashMemory(0), machine_.Bench()->FlashMemory(1)};
    }
    AppContext& App() { return *app_; }
    // Compares whole flash contents byte for byte, so a write that left even one byte different on
    // either controller shows up.
    bool FlashUnchanged() {
        return machine_.Bench()->FlashMemory(0) == before_[0] &&
               machine_.Bench()->FlashMemory(1) == before_[1];
    }

    // These stand before the private members on purpose: `machine_` and `app_` are built from
    // `dir`, `out` and `err`, and members are destroyed in reverse order, so what they were built
    // from outlives them.
    TempDir dir;
    std::ostringstream out;
    std::ostringstream err;
    std::string image;

  private:
    HarnessMachine machine_;
    // `app_` holds a plain pointer to this, so it has to stay declared above `app_`.
    FakeKeyFolder keys_;
    std::unique_ptr<AppContext> app_;
    std::vector<std::vector<std::uint8_t>> before_;
};

// What the operator does once the window is up. Nothing belongs to the "/A" cases, where the run
// needs no click.
enum class Press { Start, CheckFw, Nothing };

struct WindowCase {
    const char* name;
    const char* arguments;
    Press press;
    bool inBox; // the reason in a box (else on standard error)
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name for a failed
// parameter instead of its raw bytes.
void PrintTo(const WindowCase& c, std::ostream* out) {
    *out << c.name;
}

class SignatureWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(SignatureWindow, TheReasonIsSaidOnceWhereTheOneWhoAskedLooks) {
    const WindowCase& c = GetParam();
    SignedImageWindow w(c.arguments);
    ScriptedPrompter prompter;
    // The lambda is handed the window and its dialog logic and has to end the window itself. An
    // ASSERT inside it leaves just the lambda, not the test.
    const int status = qt::RunNimbrelWindow(
        w.App(), &prompter, [&](qt::CNimbrelDlgWindow& window, CNimbrelDlg& dialog) {
            if (c.press == Press::Start) {
                QWidget* start = window.Control(kIdStart);
                ASSERT_NE(start, nullptr);
                QTest::mouseClick(start, Qt::LeftButton, Qt::NoModifier,
                                  QPoint(8, start->height() / 2));
                QCoreApplication::processEvents(QEventLoop::AllEvents);
            } else if (c.press == Press::CheckFw) {
                window.RunCommand([&] { dialog.OnCheckFw(); });
            }
            // Holds in all five cases, also with no press: by then the automatic run has checked
            // the file.
            EXPECT_EQ(dialog.Session().fileCheckCode(), StatusCode::FileInvalid);
            window.reject();
        });
    // A window the operator closes ends with 0 although the image was refused; the automatic run
    // reports the refusal as exit status 2.
    EXPECT_EQ(status, c.press == Press::Nothing ? 2 : 0) << w.err.str();
    EXPECT_TRUE(w.FlashUnchanged());

    // Positions are kept rather than a count, because the Check FW case below also needs to know
    // which box came second.
    std::vector<std::size_t> reasonBoxes;
    for (std::size_t i = 0; i < prompter.messages.size(); ++i) {
        if (prompter.messages[i].text.find(kReason) != std::string::npos) {
            reasonBoxes.push_back(i);
        }
    }
    const std::string why =
        "new.bin.minisig: it is signed with key " + PrintedKeyId(kKeyB) + ", which is not trusted";
    if (c.inBox) {
        // Must stop the test here on failure, since the next line reads the first element.
        ASSERT_EQ(reasonBoxes.size(), 1u);
        const PromptRecord& box = prompter.messages[reasonBoxes[0]];
        EXPECT_EQ(box.buttons, PromptButtons::Ok);
        EXPECT_NE(box.text.find(why), std::string::npos) << box.text;
        // The reason may not be repeated on standard error once a box has shown it.
        EXPECT_EQ(Count(w.err.str(), kReason), 0) << w.err.str();
    } else {
        EXPECT_TRUE(reasonBoxes.empty());
        EXPECT_EQ(Count(w.err.str(), kReason), 1) << w.err.str();
        EXPECT_NE(w.err.str().find(why), std::string::npos) << w.err.str();
    }
    if (c.press == Press::CheckFw) {
        // Check FW's own box first, with the file check's words for code 13, then the reason.
        ASSERT_EQ(prompter.messages.size(), 2u);
        EXPECT_EQ(prompter.messages[0].text, FileCheckText(StatusCode::FileInvalid, w.image));
        EXPECT_EQ(reasonBoxes, std::vector<std::size_t>{1});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Switches, SignatureWindow,
    ::testing::Values(WindowCase{"Start", "", Press::Start, true},
                      WindowCase{"CheckFw", "", Press::CheckFw, true},
                      // "/S" hides the window only until the operator takes over.
                      WindowCase{"StartAfterSilent", "/S", Press::Start, true},
                      WindowCase{"Auto", "/A", Press::Nothing, false},
                      WindowCase{"AutoSilent", "/A /S", Press::Nothing, false}),
    [](const ::testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.name); });

// The window's own Qt box after Start, as the operator sees it.
TEST(SignatureWindow, StartShowsTheReasonInAQtBoxOverTheWindow) {
    SignedImageWindow w("");
    std::vector<QString> reasonBoxes;
    QTimer watch;
    // A modal box runs its own event loop inside the click, so the code after the click waits
    // until the box closes. The timer still fires in that loop and is what answers the box.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // The cast gives null when no modal widget is up and also when the active one is not a
        // message box, so other modal windows are left alone.
        if (box == nullptr) {
            return;
        }
        if (box->text().contains(QString::fromUtf8(kReason.data(), kReason.size()))) {
            reasonBoxes.push_back(box->text());
        }
        // Accepts whatever message box is up, also one without the reason; otherwise the run would
        // hang on it. Closing the box in the same tick also keeps it from being recorded twice.
        box->accept();
    });
    watch.start(10);
    // No prompter is passed, so the questions go to real Qt boxes instead of a script.
    const int status =
        qt::RunNimbrelWindow(w.App(), nullptr, [&](qt::CNimbrelDlgWindow& window, CNimbrelDlg&) {
            QWidget* start = window.Control(kIdStart);
            ASSERT_NE(start, nullptr);
            QTest::mouseClick(start, Qt::LeftButton, Qt::NoModifier,
                              QPoint(8, start->height() / 2));
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            window.reject();
        });
    watch.stop();
    EXPECT_EQ(status, 0);
    ASSERT_EQ(reasonBoxes.size(), 1u);
    EXPECT_TRUE(reasonBoxes[0].contains(QString::fromStdString(PrintedKeyId(kKeyB))))
        << reasonBoxes[0].toStdString();
    EXPECT_TRUE(w.FlashUnchanged());
}

} // namespace
} // namespace nimbrel::test
