#pragma once
// The application icon (icon resource 128).

#include <QIcon>

namespace nimbrel::qt {

QIcon AppIcon();

} // namespace nimbrel::qt
