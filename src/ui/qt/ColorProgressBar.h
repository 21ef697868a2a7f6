#pragma once
// Progress bar with a range, a position and a solid bar colour of the caller's choosing.

#include "ui/ListView.h" // ColorRef

#include <QFrame>

namespace nimbrel::qt {

class ColorProgressBar : public QFrame {
    Q_OBJECT
  public:
    explicit ColorProgressBar(QWidget* parent = nullptr);

    void SetRange(int low, int high);
    void SetPos(int pos);
    void SetBarColor(ColorRef color);
    int Low() const { return low_; }
    int High() const { return high_; }
    int Pos() const { return pos_; }
    ColorRef BarColor() const { return color_; }
    // Width in pixels of the filled part inside the frame.
    int FilledWidth() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int low_ = 0;
    int high_ = 100;
    int pos_ = 0;
    ColorRef color_ = kColorNotSet; // the palette's highlight
};

} // namespace nimbrel::qt
