// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/prompts/message_box.h"

#include <QCoreApplication>
#include <utility>

namespace tidewell {
namespace {

void ShowRealMessageBox(const MessageBoxRequest& request) {
    const QString title =
        request.title.isEmpty() ? QCoreApplication::applicationName() : request.title;
    QMessageBox box(request.icon, title, request.text, QMessageBox::Ok, request.parent);
    box.exec();
}

std::function<void(const MessageBoxRequest&)>& Handler() {
    static std::function<void(const MessageBoxRequest&)> handler;
    return handler;
}

}  // namespace

void ShowMessageBox(const MessageBoxRequest& request) {
    if (Handler()) {
        Handler()(request);
    } else {
        ShowRealMessageBox(request);
    }
}

void SetMessageBoxHandler(std::function<void(const MessageBoxRequest&)> handler) {
    Handler() = std::move(handler);
}

}  // namespace tidewell
