/*
 * Paints a framed bar whose filled part follows a position within a range; the setters store a
 * value and request a repaint, and paintEvent gets the width from FilledWidth.
 */
#include "ui/qt/ColorProgressBar.h"

#include <QPainter>

#include <algorithm>

namespace nimbrel::qt {

ColorProgressBar::ColorProgressBar(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(1);
}

void ColorProgressBar::SetRange(int low, int high) {
    low_ = low;
    high_ = high;
    // std::clamp needs its bounds in order, so a reversed range is sorted first.
    pos_ = std::clamp(pos_, std::min(low_, high_), std::max(low_, high_));
    update();
}

void ColorProgressBar::SetPos(int pos) {
    pos_ = std::clamp(pos, std::min(low_, high_), std::max(low_, high_));
    update();
}

void ColorProgressBar::SetBarColor(ColorRef color) {
    color_ = color;
    update();
}

int ColorProgressBar::FilledWidth() const {
    const int inner = std::max(0, contentsRect().width() - 2);
    const long long span = static_cast<long long>(high_) - low_;
    if (span <= 0) {
        return 0; // an empty range shows an empty bar
    }
    // Multiplies before dividing, in 64 bits so that large ranges do not overflow. With 200 pixels
    // inside, range 0 to 50 and position 20, the result is 200 * 20 / 50 = 80.
    return static_cast<int>(inner * (static_cast<long long>(pos_) - low_) / span);
}

void ColorProgressBar::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    QPainter painter(this);
    const QRect inner = contentsRect().adjusted(1, 1, -1, -1);
    painter.fillRect(inner, palette().color(QPalette::Window));
    const int filled = FilledWidth();
    if (filled > 0) {
        const QColor bar = color_ == kColorNotSet
                               ? palette().color(QPalette::Highlight)
                               : QColor(RedOf(color_), GreenOf(color_), BlueOf(color_));
        painter.fillRect(QRect(inner.left(), inner.top(), filled, inner.height()), bar);
    }
}

} // namespace nimbrel::qt
