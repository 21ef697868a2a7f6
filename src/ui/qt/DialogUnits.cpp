/*
 * Measures a font to get a dialog's base units, then scales dialog units by them to pixels.
 * BaseUnitsOf comes first, and its result goes into each conversion, so one dialog has to keep to
 * one set of units.
 */
#include "ui/qt/DialogUnits.h"

#include <QFontMetrics>
#include <QStringList>

#include <algorithm>

namespace nimbrel::qt {
namespace {

// The 64-bit product cannot overflow, and adding half the denominator rounds halves away from
// zero: 7 * 6 / 4 = 10.5 gives 11, and -10.5 gives -11.
int MulDivRounded(int value, int numerator, int denominator) {
    const long long product = static_cast<long long>(value) * numerator;
    const long long half = denominator / 2;
    return static_cast<int>(product >= 0 ? (product + half) / denominator
                                         : -((-product + half) / denominator));
}

} // namespace

QFont DialogFont() {
    QFont font;
    font.setFamilies({QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK TC"),
                      QStringLiteral("DejaVu Sans")});
    font.setPointSize(9);
    return font;
}

DialogBaseUnits BaseUnitsOf(const QFont& font) {
    const QFontMetrics metrics(font);
    const int alphabet = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    DialogBaseUnits units;
    // Halves the width of an average letter pair, rounding up: 364 pixels / 26 = 14, and (14 + 1)
    // / 2 = 7.
    units.x = std::max(1, (alphabet / 26 + 1) / 2);
    units.y = std::max(1, metrics.height());
    return units;
}

int DluToPixelsX(const DialogBaseUnits& units, int dlu) {
    return MulDivRounded(dlu, units.x, 4);
}

int DluToPixelsY(const DialogBaseUnits& units, int dlu) {
    return MulDivRounded(dlu, units.y, 8);
}

QRect DluRect(const DialogBaseUnits& units, int x, int y, int w, int h) {
    return QRect(DluToPixelsX(units, x), DluToPixelsY(units, y), DluToPixelsX(units, w),
                 DluToPixelsY(units, h));
}

} // namespace nimbrel::qt
