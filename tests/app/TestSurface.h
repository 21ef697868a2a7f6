#pragma once
// Test doubles for the main dialog: a surface that keeps and records every control state, and
// a prompter that records each box and answers from a script.

#include "app/CNimbrelDlg.h"
#include "app/ControlIds.h"
#include "platform/Prompter.h"
#include "ui/DeviceListSurface.h"

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::test {

class RecordingSurface : public DeviceListSurface {
  public:
    struct Control {
        bool checked = false;
        bool enabled = true;
        std::string text;
    };

    RecordingSurface() {
        // Fills every id in the range, so the ids between the two ends must stay consecutive for
        // this to cover the controls. A control outside the range needs its own line, as OK and
        // Cancel have below; without one its writes are logged but not kept.
        for (int id = kIdFwBrowser; id <= kIdEnablePM; ++id) {
            controls[id] = Control{};
        }
        controls[kIdOk] = Control{};
        controls[kIdCancel] = Control{};
    }

    // An id without an entry reads as unchecked; find is used so that asking doesn't create one.
    bool IsChecked(int id) const override {
        const auto it = controls.find(id);
        return it != controls.end() && it->second.checked;
    }
    void SetChecked(int id, bool checked) override {
        // Logged before the lookup, so a call leaves a line even when the id is unknown or the
        // state doesn't change.
        log.push_back("check " + std::to_string(id) + (checked ? " 1" : " 0"));
        if (auto it = controls.find(id); it != controls.end()) {
            it->second.checked = checked;
        }
    }
    bool IsEnabled(int id) const override {
        const auto it = controls.find(id);
        // An unknown id reads as disabled, although a fresh Control starts enabled.
        return it != controls.end() && it->second.enabled;
    }
    void SetEnabled(int id, bool enabled) override {
        log.push_back("enable " + std::to_string(id) + (enabled ? " 1" : " 0"));
        if (auto it = controls.find(id); it != controls.end()) {
            it->second.enabled = enabled;
        }
    }
    std::string GetText(int id) const override {
        const auto it = controls.find(id);
        return it == controls.end() ? std::string() : it->second.text;
    }
    void SetText(int id, std::string_view text) override {
        log.push_back("text " + std::to_string(id) + " " + std::string(text));
        if (auto it = controls.find(id); it != controls.end()) {
            it->second.text = text;
        }
    }
    void SetWindowTitle(std::string_view text) override {
        title = text;
        log.push_back("title " + title);
    }
    void SetWindowVisible(bool visible) override {
        windowVisible = visible;
        log.push_back(visible ? "show" : "hide");
    }
    bool IsWindowVisible() const override { return windowVisible; }
    void AddSystemMenuItem(unsigned command, std::string_view text) override {
        log.push_back("sysmenu " + std::to_string(command) + " " + std::string(text));
    }
    void SetProgressRange(int low, int high) override {
        progressLow = low;
        progressHigh = high;
        log.push_back("progress range " + std::to_string(low) + " " + std::to_string(high));
    }
    void SetProgressPos(int pos) override {
        // The position is stored and logged before the hook runs, so the hook already sees the new
        // value. The check is needed because calling an empty std::function throws.
        progressPos = pos;
        log.push_back("progress pos " + std::to_string(pos));
        if (onProgressPos) {
            onProgressPos(pos);
        }
    }
    void SetProgressColor(ColorRef color) override {
        progressColor = color;
        log.push_back("progress colour " + std::to_string(color));
    }
    // Handed out by reference: changes to the list's rows go straight to it and leave no line in
    // the log.
    CListCtrlEx& DeviceList() override { return list; }
    // Only counts the calls; no event is delivered here, so a test that wants something to happen
    // mid-run uses one of the hooks.
    void Pump() override { ++pumps; }
    void ShowSlotProgress(std::size_t slot, const FlashProgress& report) override {
        // Not logged, unlike the progress bar calls. A test that needs these reports has to set
        // the hook.
        if (onSlotProgress) {
            onSlotProgress(slot, report);
        }
    }
    // Sees each slot's progress while a run goes on: a test acts mid-run through it.
    std::function<void(std::size_t slot, const FlashProgress& report)> onSlotProgress;
    void BeginScanNotice(std::string_view text, std::string_view caption) override {
        noticeShown = true;
        log.push_back("notice [" + std::string(caption) + "] " + std::string(text));
    }
    void EndScanNotice() override {
        noticeShown = false;
        log.push_back("notice end");
    }
    void ShowAbout() override { log.push_back("about"); }
    void CloseDialog(int result) override {
        closedWith = result;
        log.push_back("close " + std::to_string(result));
    }

    // An operator's click: a box toggles first, then the dialog handles the command.
    void Click(CNimbrelDlg& dialog, int id) {
        if (IsBox(id)) {
            // Written to the map directly, so the log holds only what the dialog itself set. The
            // enabled state isn't consulted: a click on a disabled box toggles it and reaches the
            // dialog too.
            controls[id].checked = !controls[id].checked;
        }
        dialog.OnCommand(id);
    }
    // An operator typing into the path box.
    void Type(CNimbrelDlg& dialog, std::string_view text) {
        // Replaces the whole text at once and sends a single command, and bypasses SetText so that
        // typing adds no "text" line to the log.
        controls[kIdFwPath].text = text;
        dialog.OnCommand(kIdFwPath);
    }
    bool Contains(std::string_view entry) const {
        for (const auto& line : log) {
            // The entry must match in full: "check 1002" doesn't find "check 1002 1".
            if (line == entry) {
                return true;
            }
        }
        return false;
    }

    std::map<int, Control> controls;
    std::vector<std::string> log;
    std::function<void(int)> onProgressPos; // a test's look at the dialog as the bar moves
    CListCtrlEx list;
    std::string title;
    bool windowVisible = true;
    bool noticeShown = false;
    int progressLow = 0;
    int progressHigh = 0;
    int progressPos = 0;
    ColorRef progressColor = kColorNotSet;
    int pumps = 0;
    // Stays 0 until CloseDialog is called. To tell a close with result 0 from no close at all,
    // look for the "close 0" line in the log.
    int closedWith = 0;

  private:
    static bool IsBox(int id) {
        // Relies on the option boxes having consecutive ids; the device boxes are recognised by a
        // slot number of 0 or more.
        return (id >= kIdEraseOnly && id <= kIdKeepRecordTable) || DevBoxSlot(id) >= 0;
    }
};

struct PromptRecord {
    std::string text;
    std::string caption;
    PromptButtons buttons = PromptButtons::Ok;
    PromptIcon icon = PromptIcon::Default;
};

class ScriptedPrompter : public Prompter {
  public:
    PromptAnswer ShowMessage(std::string_view text, std::string_view caption, PromptButtons buttons,
                             PromptIcon icon) override {
        // The box is recorded first, then the hook runs, and only then is the answer chosen, so a
        // hook can still queue the answer for the very box it sees. The record it receives lives
        // in the messages vector and must not be used after another box has been added.
        messages.push_back(PromptRecord{std::string(text), std::string(caption), buttons, icon});
        if (onShow) {
            onShow(messages.back());
        }
        // A box with only an OK button takes nothing from the queue, so a test scripts answers for
        // questions alone.
        if (buttons == PromptButtons::Ok) {
            return PromptAnswer::Ok;
        }
        if (answers.empty()) {
            return PromptAnswer::No;
        }
        const PromptAnswer answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::optional<std::string> ChooseFile(std::string_view filter,
                                          std::string_view initialName) override {
        fileRequests.push_back({std::string(filter), std::string(initialName)});
        if (files.empty()) {
            return std::nullopt;
        }
        // A queued entry may itself be empty, which scripts a cancel between two chosen files.
        std::optional<std::string> file = files.front();
        files.pop_front();
        return file;
    }

    std::vector<PromptRecord> messages;
    std::function<void(const PromptRecord&)> onShow; // while a box is open
    std::deque<PromptAnswer> answers;                // Yes/No boxes; No once used up
    std::deque<std::optional<std::string>> files;    // file dialog results; cancel once used up
    std::vector<std::pair<std::string, std::string>> fileRequests; // filter, initial name
};

} // namespace nimbrel::test
