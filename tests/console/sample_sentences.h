// SPDX-License-Identifier: GPL-3.0-or-later
// The two NMEA sentences the console puts into its list when it starts, written
// out here rather than read from the console, so a changed entry fails the
// tests that send them.
#pragma once

namespace tidewell::test {

inline constexpr const char* kRmc =
    "$GPRMC,200359.000,A,2624.4288,N,08006.6681,W,0.04,177.92,130213,,,A*7E";
inline constexpr const char* kGga =
    "$GPGGA,191631.000,2624.4248,N,08006.6738,W,2,08,1.1,10.6,M,-28.5,M,1.8,0000*76";

}  // namespace tidewell::test
