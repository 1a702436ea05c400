// SPDX-License-Identifier: GPL-3.0-or-later
// How the console's boxes show the exact characters the console holds. The
// texts keep their CR LF and CR LF CR breaks; a box shows CR LF as a line break
// and nothing for a CR or LF on its own, so the status lines stand without
// blank lines between them.
#pragma once

#include <QString>
#include <string_view>

class QPlainTextEdit;

namespace tidewell {

// CR LF breaks the line; a CR or LF on its own shows nothing. Every other
// byte is shown as the character of the same code (the texts are ASCII).
QString DisplayText(std::string_view exact);

// Replaces the box's text with the display form of `exact`, unless the box
// already shows exactly that (so a refresh leaves a selection or scroll alone).
void ShowExactText(QPlainTextEdit* box, std::string_view exact);

// Sets the box's tab stops so that the value of each "label<tabs>value" line
// of its text starts at one column, right of the widest label, in the box's
// font: the status texts' tabs were counted for a font of their own, and the
// value of a long label ran into the column. The text itself is left as it is.
void AlignValueColumn(QPlainTextEdit* box);

}  // namespace tidewell
