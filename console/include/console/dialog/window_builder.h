// SPDX-License-Identifier: GPL-3.0-or-later
// Builds the console window's controls from its template, held as data.
#pragma once

#include <QHash>
#include <QWidget>

#include "resources/console_template.h"

namespace tidewell {

// Creates every control of the console template as a child of `dialog`, placed
// by dialog units converted through the template font's metrics, in the
// template's tab order. Each control's objectName is its numeric ID (labels and
// group boxes without an ID get none). Returns ID -> control for controls with an ID.
// Kinds: check box -> QCheckBox; push button -> QPushButton (flat);
// Enter-forwarding edit -> CReturnEdit; drop-down list -> QComboBox (not editable);
// drop-down with editable field -> QComboBox (editable; typed text never selects);
// track bar -> TrackBar (a QSlider that reports the release of its own press)
// (horizontal, ticks both sides); output and status boxes -> QPlainTextEdit (read-only);
// group box -> QGroupBox; label -> QLabel.
// Also sets the caption, the window's size, its frame (resizable, minimize and
// maximize boxes, a taskbar entry of its own), the program icon and every
// control's accessible name (SetAccessibleNames).
QHash<int, QWidget*> BuildConsoleWindow(QWidget* dialog);

// The same for any template (the About box uses it too): the template font on
// `dialog`, its caption and client size, and every control in template order.
QHash<int, QWidget*> BuildFromTemplate(QWidget* dialog, const DialogTemplate& dialogTemplate);

// Pixels of one dialog-unit rectangle for a font (horizontal: average character
// width / 4; vertical: character height / 8).
QRect DialogUnitsToPixels(const QRect& dialogUnits, const QFont& font);

// The template's font: "MS Shell Dlg" 8 pt maps to the application's font family at
// 8 pt, scaled by how much the application's font is larger than the desktop's.
QFont TemplateFont();

}  // namespace tidewell
