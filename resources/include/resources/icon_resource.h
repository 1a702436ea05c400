// SPDX-License-Identifier: GPL-3.0-or-later
// The program icon's images (icon group 128), compiled in at these paths: 16,
// 32 and 48 pixels, and 64 and 128 for screens scaled by two (32 and 64 there).
#pragma once

#include <QIcon>

namespace tidewell {

inline constexpr const char* kProgramIconPaths[] = {
    ":/tidewell/icons/tidewell-16.png",  ":/tidewell/icons/tidewell-32.png",
    ":/tidewell/icons/tidewell-48.png",  ":/tidewell/icons/tidewell-64.png",
    ":/tidewell/icons/tidewell-128.png",
};

// Registers the compiled-in images; call before reading them (any number of times).
void EnsureIconResource();

// The program icon, every image above in one icon (the window's, the About box's).
QIcon ProgramIcon();

}  // namespace tidewell
