// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "record/session_notes.h"

namespace tidewell {

// How the console follows its link; its session record notes each change by
// the same name.
using LinkChange = record::LinkChange;

}  // namespace tidewell
