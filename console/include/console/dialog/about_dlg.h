// SPDX-License-Identifier: GPL-3.0-or-later
// The About box: icon, "Tidewell Version 1.0", OK.
#pragma once

#include <QDialog>

namespace tidewell {

class CAboutDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace tidewell
