// SPDX-License-Identifier: GPL-3.0-or-later
// The window's side of the console state: the values its controls show, read
// when a command is built, and the boxes that show the state's texts.
#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QSlider>

#include "console/dialog/address_text.h"
#include "console/dialog/tidewell_dlg.h"
#include "console/widgets/text_display.h"

namespace tidewell {

bool CTidewellDlg::IsChecked(int id) const {
    const auto* box = qobject_cast<const QCheckBox*>(controls.value(id));
    return box != nullptr && box->checkState() == Qt::Checked;
}

std::string CTidewellDlg::EditText(int id, std::size_t maxBytes) const {
    return EditBytes(qobject_cast<const QLineEdit*>(controls.value(id)), maxBytes);
}

int CTidewellDlg::TrackBarPosition(int id) const {
    return qobject_cast<const QSlider*>(controls.value(id))->value();
}

int CTidewellDlg::SelectedIndex(int id) const {
    return qobject_cast<const QComboBox*>(controls.value(id))->currentIndex();
}

// An entry without item data counts as 0, as an entry added without any would.
std::int32_t CTidewellDlg::ItemData(int id, int index) const {
    return qobject_cast<const QComboBox*>(controls.value(id))->itemData(index).toInt();
}

void CTidewellDlg::ShowOutputLog(const std::string& log) {
    ShowExactText(outputBox, log);
}

void CTidewellDlg::ShowStatus(const std::string& connection, const std::string& sonar) {
    ShowExactText(connectionBox, connection);
    AlignValueColumn(connectionBox);
    ShowExactText(sonarStatusBox, sonar);
}

void CTidewellDlg::EnableControls(std::span<const int> ids, bool enable) {
    for (int id : ids) {
        if (QWidget* control = controls.value(id)) control->setEnabled(enable);
    }
}

}  // namespace tidewell
