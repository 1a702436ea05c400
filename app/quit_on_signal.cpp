// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/quit_on_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QSocketNotifier>
#include <cerrno>

namespace tidewell {
namespace {

// Both ends non-blocking: the handler must never block, and the notifier
// empties the pipe without waiting for more.
int g_signalPipe[2] = {-1, -1};

// A box or the About dialog open over the console runs a loop of its own;
// more than a few of them stacked is not a state the console gets into.
constexpr int kMostStackedDialogs = 8;

extern "C" void OnStopSignal(int signal) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    // A full pipe already holds a stop request; dropping this one loses nothing.
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

bool InstallStopSignalHandlers() {
    if (g_signalPipe[0] >= 0) return true;
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction stop {};
    stop.sa_handler = OnStopSignal;
    sigemptyset(&stop.sa_mask);
    // Calls that the signal interrupts in the worker or in Qt carry on.
    stop.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &stop, nullptr) == 0 && ::sigaction(SIGTERM, &stop, nullptr) == 0;
}

QuitOnSignal::QuitOnSignal(QDialog* window) : window_(window) {
    if (g_signalPipe[0] < 0) return;
    notifier_ = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_, &QSocketNotifier::activated, [this] { OnSignal(); });
}

QuitOnSignal::~QuitOnSignal() {
    delete notifier_;
}

void QuitOnSignal::OnSignal() {
    unsigned char drained[16];
    while (::read(g_signalPipe[0], drained, sizeof drained) > 0) {
    }
    // Innermost first, so that each loop ends before the one it runs in.
    for (int i = 0; i < kMostStackedDialogs; ++i) {
        auto* over = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (over == nullptr || over == window_) break;
        over->done(QDialog::Rejected);
    }
    window_->reject();
}

}  // namespace tidewell
