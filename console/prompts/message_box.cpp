// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/prompts/message_box.h"

#include <QCoreApplication>
#include <utility>

namespace tidewell {
namespace {

// Shows messages to the operator in two ways: ShowMessageBox returns once its box has been closed,
// ShowNotice while its box is still open. Both pass the request to the handler from
// SetMessageBoxHandler when one is set, and then no box is made here. An empty title becomes the
// application's name.
QString TitleOf(const MessageBoxRequest& request) {
    return request.title.isEmpty() ? QCoreApplication::applicationName() : request.title;
}

void ShowRealMessageBox(const MessageBoxRequest& request) {
    QMessageBox box(request.icon, TitleOf(request), request.text, QMessageBox::Ok, request.parent);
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

void ShowNotice(const MessageBoxRequest& request) {
    if (Handler()) {
        Handler()(request);
        return;
    }
    // Made with new because open() returns at once and the box must outlive this call;
    // WA_DeleteOnClose frees it when it is closed.
    auto* box = new QMessageBox(request.icon, TitleOf(request), request.text, QMessageBox::Ok,
                                request.parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void SetMessageBoxHandler(std::function<void(const MessageBoxRequest&)> handler) {
    Handler() = std::move(handler);
}

}  // namespace tidewell
