// SPDX-License-Identifier: GPL-3.0-or-later
// The QApplication's construction, which is where Qt opens the display.
#pragma once

#include <QApplication>
#include <memory>

namespace tidewell {

// The exit status when no display can be opened (documented in tidewell(1)).
inline constexpr int kNoDisplayStatus = 1;

// The application object. When Qt can open no display (none set, or the one
// set cannot be reached), Qt's own end is an abort with several lines about
// reinstalling; this prints one line saying what is missing and how to run
// without a display, and ends the program with kNoDisplayStatus. Qt's messages
// about its platform from a start that succeeds are passed on unchanged.
std::unique_ptr<QApplication> StartApplication(int& argc, char** argv);

}  // namespace tidewell
