#pragma once
// Colours of the Status cells and of the progress bar.

#include "app/ColorRef.h"

namespace nimbrel {

inline constexpr ColorRef kCellTextColour = Rgb(0, 0, 0);
inline constexpr ColorRef kNeutralCellColour = Rgb(255, 255, 255);
inline constexpr ColorRef kPassCellColour = Rgb(128, 255, 255);
inline constexpr ColorRef kFailCellColour = Rgb(255, 162, 208);

inline constexpr ColorRef kProgressColour = Rgb(0, 128, 255);
inline constexpr ColorRef kProgressFailColour = Rgb(255, 0, 0);

} // namespace nimbrel
