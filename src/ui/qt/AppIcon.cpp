#include "ui/qt/AppIcon.h"

#include <QString>

// Outside any namespace, as the resource initialiser requires.
static void InitNimbrelResources() {
    Q_INIT_RESOURCE(nimbrel);
}

namespace nimbrel::qt {

QIcon AppIcon() {
    // The resources live in a static library: register them before the first use.
    InitNimbrelResources();
    QIcon icon;
    for (int size : {16, 32, 48, 256}) {
        icon.addFile(QStringLiteral(":/nimbrel/icon128_%1.png").arg(size), QSize(size, size));
    }
    return icon;
}

} // namespace nimbrel::qt
