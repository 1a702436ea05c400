// SPDX-License-Identifier: GPL-3.0-or-later
#include "resources/icon_resource.h"

#include <QtCore/qglobal.h>

// The registration macro declares a function of the global namespace, so it is
// called from outside ours.
static void RegisterTidewellResource() {
    Q_INIT_RESOURCE(tidewell);
}

namespace tidewell {

void EnsureIconResource() {
    static const bool registered = (RegisterTidewellResource(), true);
    (void)registered;
}

QIcon ProgramIcon() {
    EnsureIconResource();
    QIcon icon;
    for (const char* path : kProgramIconPaths) icon.addFile(QString::fromLatin1(path));
    return icon;
}

}  // namespace tidewell
