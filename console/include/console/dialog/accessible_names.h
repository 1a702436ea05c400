// SPDX-License-Identifier: GPL-3.0-or-later
// Names a screen reader speaks for the console's controls.
#pragma once

#include <QHash>
#include <QWidget>

namespace tidewell {

// Gives every control of the console window an accessible name unique in the
// window: the group box it lies on, then the label beside it (made the
// label's buddy), its own caption, or its role in the group: "Low Frequency
// Sidescan, Range", "Sub-Bottom, Reset", "NMEA Sample Message, Sentence".
// Controls outside any group take their label alone ("Port"); the output and
// status boxes take their group's title ("Connection Status"). A combo box also
// carries the name as its description, since the Linux accessibility bridge
// announces a combo box by its current entry.
void SetAccessibleNames(QWidget* dialog, const QHash<int, QWidget*>& controls);

}  // namespace tidewell
