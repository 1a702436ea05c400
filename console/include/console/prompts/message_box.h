// SPDX-License-Identifier: GPL-3.0-or-later
// Every message box of the console goes through here, so tests can answer them.
#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>

namespace tidewell {

struct MessageBoxRequest {
    QWidget* parent = nullptr;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;  // the application's name unless a caption is given
    QString text;
};

// Shows a modal box with one OK button and returns when it is dismissed.
void ShowMessageBox(const MessageBoxRequest& request);

// Shows a window-modal box with one OK button and returns at once: what the
// console tells the operator while it runs, so that its tick never waits for
// OK. The box deletes itself once dismissed.
void ShowNotice(const MessageBoxRequest& request);

// Replaces the boxes (tests record the request and return at once);
// an empty handler restores the real box.
void SetMessageBoxHandler(std::function<void(const MessageBoxRequest&)> handler);

}  // namespace tidewell
