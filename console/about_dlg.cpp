// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/about_dlg.h"

#include <QIcon>
#include <QPushButton>

#include "console/window_builder.h"
#include "resources/icon_resource.h"

namespace tidewell {
namespace {
constexpr int kOkId = 1;
}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
    const QHash<int, QWidget*> controls = BuildFromTemplate(this, AboutTemplate());
    // A modal frame: the box keeps its template size.
    setFixedSize(size());
    // OK, Escape and the close box all end the box; it has nothing to save.
    if (auto* ok = qobject_cast<QPushButton*>(controls.value(kOkId))) {
        connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    }
}

QIcon ProgramIcon() {
    EnsureIconResource();
    QIcon icon;
    for (const char* path : kProgramIconPaths) icon.addFile(QString::fromLatin1(path));
    return icon;
}

}  // namespace tidewell
