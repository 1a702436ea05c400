// SPDX-License-Identifier: GPL-3.0-or-later
// The reference programs that the console's process figures are set against.
// Each shows a dialog on the current platform and, once its event loop runs,
// connects to 127.0.0.1:<port> (1700 unless given), so that a listener can
// time its start-up and a driver can tell it is ready:
//   empty   an empty QDialog;
//   loop    an empty QDialog with a 200 ms timer, plus a thread that wakes
//           every 10 ms to look at its socket: the console's shape with a
//           clock-driven link;
//   window  the console's window built from its template, without the link.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "console/dialog/window_builder.h"
#include "support/loopback.h"

namespace {

// Wakes every 10 ms, looks at the socket without waiting, reads what is there.
void TenMillisecondLoop(const std::atomic<int>& socket, const std::atomic<bool>& running) {
    char buffer[4096];
    while (running.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        pollfd entry{socket.load(), POLLIN, 0};
        if (entry.fd >= 0 && ::poll(&entry, 1, 0) > 0) {
            if (::recv(entry.fd, buffer, sizeof buffer, 0) <= 0) break;
        }
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    const char* mode = argc > 1 ? argv[1] : "empty";
    const auto port = static_cast<std::uint16_t>(argc > 2 ? std::atoi(argv[2]) : 1700);

    QDialog dialog;
    QTimer timer;
    std::atomic<int> socket{-1};
    std::atomic<bool> running{true};
    std::thread loop;
    if (std::strcmp(mode, "window") == 0) {
        tidewell::BuildConsoleWindow(&dialog);
    } else if (std::strcmp(mode, "loop") == 0) {
        QObject::connect(&timer, &QTimer::timeout, &dialog, [] {});
        timer.start(200);
        loop = std::thread(TenMillisecondLoop, std::cref(socket), std::cref(running));
    } else if (std::strcmp(mode, "empty") != 0) {
        std::fprintf(stderr, "usage: %s [empty|loop|window] [port]\n", argv[0]);
        return 2;
    }
    dialog.show();
    QTimer::singleShot(0, &dialog, [&] { socket.store(tidewell::test::ConnectToLoopback(port)); });
    const int result = dialog.exec();
    running.store(false);
    if (loop.joinable()) loop.join();
    return result;
}
