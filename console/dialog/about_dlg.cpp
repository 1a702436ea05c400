// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/dialog/about_dlg.h"

#include <QPushButton>

#include "console/dialog/window_builder.h"
#include "resources/control_ids.h"

namespace tidewell {

CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
    const QHash<int, QWidget*> controls = BuildFromTemplate(this, AboutTemplate());
    // A modal frame: the box keeps its template size.
    setFixedSize(size());
    // OK, Escape and the close box all end the box; it has nothing to save.
    if (auto* ok = qobject_cast<QPushButton*>(controls.value(IDOK))) {
        connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    }
}

}  // namespace tidewell
