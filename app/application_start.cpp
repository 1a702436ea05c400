// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/application_start.h"

#include <QByteArray>
#include <QList>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tidewell {
namespace {

// Brackets the QApplication constructor with a message handler that keeps "qt.qpa" messages back
// until the outcome is known. A fatal message ends the process inside the handler, dropping
// whatever was held; otherwise StartApplication restores the earlier handler and replays the held
// messages through it in order of arrival.
struct HeldMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
};

// Only touched on the main thread while the application is being constructed.
QtMessageHandler previousHandler = nullptr;
QList<HeldMessage>* heldMessages = nullptr;

void HoldPlatformMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        // The platform plugin could not start: every held line was about it.
        std::fputs(
            "tidewell: no display found; QT_QPA_PLATFORM=offscreen runs the console "
            "without one\n",
            stderr);
        std::fflush(stderr);
        // _Exit runs no destructors or atexit handlers, so the half-built QApplication is never
        // torn down.
        std::_Exit(kNoDisplayStatus);
    }
    const bool platform = context.category && std::strncmp(context.category, "qt.qpa", 6) == 0;
    if (platform && heldMessages) {
        // The category is copied because the context's pointer need not outlive this call.
        heldMessages->append({type, QByteArray(context.category), text});
        return;
    }
    previousHandler(type, context, text);
}

}  // namespace

std::unique_ptr<QApplication> StartApplication(int& argc, char** argv) {
    QList<HeldMessage> held;
    heldMessages = &held;
    previousHandler = qInstallMessageHandler(HoldPlatformMessages);
    auto application = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(previousHandler);
    // `held` dies with this function, so the pointer to it must not outlast the construction.
    heldMessages = nullptr;
    for (const HeldMessage& message : held) {
        const QMessageLogContext context(nullptr, 0, nullptr, message.category.constData());
        previousHandler(message.type, context, message.text);
    }
    return application;
}

}  // namespace tidewell
