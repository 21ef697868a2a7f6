// The settings file under the system code page, headless: a path the page cannot hold and that
// has no short name is said on standard error at once, and the file keeps the old value.
#include "app/CNimbrelDlg.h"
#include "app/ControlIds.h"
#include "app/EmptyMachine.h"
#include "app/Settings.h"
#include "platform/Utf8Path.h"
#include "support/TempDir.h"
#include "ui/text/TextPrompter.h"
#include "ui/text/TextSurface.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <sstream>
#include <string>

namespace nimbrel::test {
namespace {

TEST(SettingsCodePage, HeadlessAPathWithoutShortNameIsSaidOnStandardErrorAndTheOldOneKept) {
    ASSERT_EQ(::GetACP(), 1252u) << "written for Wine's default code page";
    TempDir dir;
    const std::string settings = SettingsPathFor(Utf8FromPath(dir.Path()));
    UpdateOptions old;
    old.firmwarePath = "old.bin";
    ASSERT_TRUE(SaveSettings(settings, old));

    EmptyMachine machine("no hardware in this test");
    std::ostringstream out, err, notices;
    AppContext app{machine, machine, machine, machine, machine, machine, Utf8FromPath(dir.Path()),
                   "",      out,     err};
    TextSurface surface(notices);
    TextPrompter prompter(out, PromptAnswer::No);
    CNimbrelDlg dialog(app, surface, prompter);
    dialog.OnInitDialog();
    // Neither the folder nor the file is there: no short name can be had.
    const std::string typed = "C:\\\xE4\xB8\x8D\\\xE6\x96\xB0.bin";
    surface.SetText(kIdFwPath, typed);
    dialog.OnCommand(kIdFwPath);
    ASSERT_EQ(dialog.Options().firmwarePath, typed);
    dialog.OnCommand(kIdRescan);

    EXPECT_NE(err.str().find("nimbrelwin: load_fw in " + settings +
                             " keeps its previous value: \"" + typed +
                             "\" cannot be written in the system code page and has no short "
                             "(8.3) name\n"),
              std::string::npos)
        << err.str();
    EXPECT_EQ(out.str().find("keeps its previous value"), std::string::npos) << out.str();
    UpdateOptions saved;
    ASSERT_TRUE(LoadSettings(settings, saved));
    EXPECT_EQ(saved.firmwarePath, "old.bin");
}

} // namespace
} // namespace nimbrel::test
