/*
 * Plays the view's part for CListCtrlEx: tests set the public fields to choose its answers, and
 * its methods append each request to lists that tests read afterwards. Scrolling feeds back into
 * later label rectangles, as it would in a real window.
 */
#pragma once
// A list view without a window that records what the control asks of it.

#include "ui/ListView.h"

#include <map>
#include <utility>
#include <vector>

namespace nimbrel::test {

class RecordingListView : public ListView {
  public:
    bool EnsureItemVisible(int item, bool partialOk) override {
        ensured.push_back({item, partialOk});
        return ensureResult;
    }
    bool GetSubItemLabelRect(int item, int subItem, CellRect& rect) override {
        // Noted before the lookup, so queries for cells without a rectangle are recorded too.
        labelQueries.push_back({item, subItem});
        auto it = rects.find({item, subItem});
        if (it == rects.end()) {
            return false;
        }
        rect = it->second;
        // After a scroll of 50, a label stored at 350 to 450 is reported at 300 to 400.
        rect.left -= scrollX;
        rect.right -= scrollX;
        return true;
    }
    int ClientWidth() override { return clientWidth; }
    void ScrollHorizontal(int dx) override {
        scrolls.push_back(dx);
        scrollX += dx;
    }
    int HeaderItemCount() override { return headerCount; }
    ColorRef TextBackgroundColor() override { return background; }
    ColorRef TextColor() override { return text; }
    void ContentsChanged() override { ++changes; }

    // Cells in content coordinates; the current horizontal scroll is subtracted.
    std::map<std::pair<int, int>, CellRect> rects;
    std::vector<std::pair<int, bool>> ensured;
    std::vector<std::pair<int, int>> labelQueries;
    std::vector<int> scrolls;
    int scrollX = 0;
    int clientWidth = 400;
    // Negative stands for a view without a header.
    int headerCount = -1;
    bool ensureResult = true;
    ColorRef background = Rgb(250, 240, 230);
    ColorRef text = Rgb(10, 20, 30);
    int changes = 0;
};

} // namespace nimbrel::test
