// SPDX-License-Identifier: GPL-3.0-or-later
// The string table and the fixed texts of the About box.
#pragma once

namespace tidewell {

inline constexpr int IDS_ABOUTBOX = 101;
inline constexpr int IDP_SOCKETS_INIT_FAILED = 103;

inline constexpr const char* kAboutMenuText = "&About Tidewell...";
inline constexpr const char* kSocketsInitFailedText = "Windows sockets initialization failed.";

inline constexpr const char* kAboutCaption = "About Tidewell";
inline constexpr const char* kAboutVersionText = "Tidewell Version 1.0";

// The string with that ID, or nullptr when the table has none.
constexpr const char* LoadResourceString(int id) {
    switch (id) {
        case IDS_ABOUTBOX:
            return kAboutMenuText;
        case IDP_SOCKETS_INIT_FAILED:
            return kSocketsInitFailedText;
        default:
            return nullptr;
    }
}

}  // namespace tidewell
