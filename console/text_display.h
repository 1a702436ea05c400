// How the console's boxes show the exact characters the console holds: the
// texts keep their CR LF and CR LF CR breaks, and the boxes show them the way
// the operator knows from the topside program's own consoles.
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

}  // namespace tidewell
