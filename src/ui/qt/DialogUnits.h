#pragma once
// Dialog units to pixels, from the metrics of the dialog's font.

#include <QFont>
#include <QRect>

namespace nimbrel::qt {

struct DialogBaseUnits {
    int x = 1; // average character width
    int y = 1; // character height
};

// The 9-point dialog font; the face carries Latin and CJK glyphs so captions render in one font.
QFont DialogFont();

DialogBaseUnits BaseUnitsOf(const QFont& font);

// Rounds like the platform's MulDiv: horizontal units are quarters, vertical units eighths.
int DluToPixelsX(const DialogBaseUnits& units, int dlu);
int DluToPixelsY(const DialogBaseUnits& units, int dlu);
QRect DluRect(const DialogBaseUnits& units, int x, int y, int w, int h);

} // namespace nimbrel::qt
