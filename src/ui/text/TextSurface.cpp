#include "ui/text/TextSurface.h"

#include "app/ControlIds.h"
#include "update/SlotRun.h"

#include <algorithm>
#include <array>
#include <ostream>
#include <vector>

namespace nimbrel {

namespace {

// The size must match the number of ids: a larger one would fill up with zeros and register a
// control with id 0, a smaller one does not compile.
constexpr std::array<int, 16> kPlainControls = {kIdOk,
                                                kIdCancel,
                                                kIdFwBrowser,
                                                kIdFwPath,
                                                kIdEraseOnly,
                                                kIdRegisterTableOnly,
                                                kIdUpdateFirmware,
                                                kIdKeepCustomerConfig,
                                                kIdKeepRecordTable,
                                                kIdDeviceList,
                                                kIdRescan,
                                                kIdStart,
                                                kIdProgress,
                                                kIdCheckFw,
                                                kIdClear,
                                                kIdSelectAll};

std::string CellText(const DeviceCell& cell) {
    switch (cell.shade) {
    case ResultClass::Pass:
        return cell.text + " [pass]";
    case ResultClass::Fail:
        return cell.text + " [fail]";
    case ResultClass::Neutral:
        break;
    }
    return cell.text;
}

} // namespace

// Both streams are borrowed and must outlive the surface. A null progress stream turns the slot
// lines off, while notices are still written.
TextSurface::TextSurface(std::ostream& notices, std::ostream* progress)
    : notices_(notices), progress_(progress) {
    // Indexing inserts a default entry here; later access goes through find, which does not.
    for (int id : kPlainControls) {
        controls_[id] = Control{};
    }
    controls_[kIdDisablePM] = Control{};
    controls_[kIdEnablePM] = Control{};
    for (std::size_t slot = 0; slot < kDevBoxCount; ++slot) {
        controls_[DevBoxId(slot)] = Control{};
    }
}

// The pointer leads into controls_, so it reads the live state, and callers must handle null for
// an unknown id.
const TextSurface::Control* TextSurface::Find(int id) const {
    const auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : &it->second;
}

bool TextSurface::IsChecked(int id) const {
    const Control* c = Find(id);
    return c != nullptr && c->checked;
}

void TextSurface::SetChecked(int id, bool checked) {
    if (auto it = controls_.find(id); it != controls_.end()) {
        it->second.checked = checked;
    }
}

bool TextSurface::IsEnabled(int id) const {
    const Control* c = Find(id);
    return c != nullptr && c->enabled;
}

void TextSurface::SetEnabled(int id, bool enabled) {
    if (auto it = controls_.find(id); it != controls_.end()) {
        it->second.enabled = enabled;
    }
}

std::string TextSurface::GetText(int id) const {
    const Control* c = Find(id);
    return c == nullptr ? std::string() : c->text;
}

void TextSurface::SetText(int id, std::string_view text) {
    if (auto it = controls_.find(id); it != controls_.end()) {
        it->second.text = text;
    }
}

void TextSurface::SetProgressRange(int low, int high) {
    progressLow_ = low;
    progressHigh_ = high;
}

void TextSurface::BeginScanNotice(std::string_view text, std::string_view caption) {
    // Flushed at once so the notice is visible before whatever runs next, even on a buffered
    // stream.
    notices_ << '[' << caption << "] " << text << '\n' << std::flush;
}

void TextSurface::ShowAbout() {
    notices_ << "[關於 NimbrelWin] NimbrelWin, 1.0 版\n" << std::flush;
}

void TextSurface::ShowSlotProgress(std::size_t slot, const FlashProgress& report) {
    // Each report is a full line tagged with its slot, so reports of several slots sharing the
    // stream can be told apart.
    if (progress_ != nullptr) {
        *progress_ << "Dev " << slot << ": " << SlotProgressText(report) << '\n' << std::flush;
    }
}

void TextSurface::ShowSlotResult(std::size_t slot, std::string_view text) {
    if (progress_ != nullptr) {
        *progress_ << "Dev " << slot << ": " << text << '\n' << std::flush;
    }
}

void PrintDeviceTable(const DeviceTable& shown, std::ostream& out) {
    std::vector<std::vector<std::string>> table;
    table.emplace_back(shown.titles.begin(), shown.titles.end());
    for (const DeviceRow& row : shown.rows) {
        std::vector<std::string> line;
        for (const DeviceCell& cell : row) {
            line.push_back(CellText(cell));
        }
        table.push_back(std::move(line));
    }
    const std::size_t columns = shown.titles.size();
    std::vector<std::size_t> widths(columns, 0);
    for (const auto& line : table) {
        for (std::size_t c = 0; c < line.size(); ++c) {
            widths[c] = std::max(widths[c], line[c].size());
        }
    }
    for (const auto& line : table) {
        std::string text;
        for (std::size_t c = 0; c < line.size(); ++c) {
            if (c > 0) {
                text += " | ";
            }
            text += line[c];
            if (c + 1 < line.size()) {
                text.append(widths[c] - line[c].size(), ' ');
            }
        }
        // An empty last cell leaves the separator's space behind.
        while (!text.empty() && text.back() == ' ') {
            text.pop_back();
        }
        out << text << '\n';
    }
    out << std::flush;
}

} // namespace nimbrel
