// SPDX-License-Identifier: GPL-3.0-or-later
// The string table: the two strings the program loads by ID, and nothing else.
#include "resources/strings.h"

#include <gtest/gtest.h>

namespace tidewell {
namespace {

TEST(StringTable, HoldsTheAboutEntryAndTheSocketsFailure) {
    EXPECT_STREQ(LoadResourceString(IDS_ABOUTBOX), "&About Tidewell...");
    EXPECT_STREQ(LoadResourceString(IDP_SOCKETS_INIT_FAILED),
                 "Windows sockets initialization failed.");
    EXPECT_EQ(LoadResourceString(102), nullptr);
}

}  // namespace
}  // namespace tidewell
