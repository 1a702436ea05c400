// The program icon's images (icon group 128), compiled in at these paths.
#pragma once

namespace tidewell {

inline constexpr const char* kProgramIconPaths[] = {
    ":/tidewell/icons/tidewell-16.png",
    ":/tidewell/icons/tidewell-32.png",
    ":/tidewell/icons/tidewell-48.png",
};

// Registers the compiled-in images; call before reading them (any number of times).
void EnsureIconResource();

}  // namespace tidewell
