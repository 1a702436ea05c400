// SPDX-License-Identifier: GPL-3.0-or-later
// The window templates of the console (102) and the About box (100), held as
// data: one row per control, in template order, positions in dialog units.
#pragma once

#include <span>

namespace tidewell {

enum class ControlKind {
    Label,     // static text
    GroupBox,  // frame with a caption; never takes the focus
    Icon,      // the program icon
    CheckBox,  // toggles itself when clicked
    PushButton,
    ReturnEdit,     // single-line input that forwards Enter to the console
    TextBox,        // multi-line edit (the output and status boxes)
    DropDownList,   // combo box whose field cannot be typed into
    DropDownCombo,  // combo box with an editable field
    TrackBar,
};

// The style flags the window builder acts on; the rest of a control's look
// follows from its kind.
enum ControlStyle : unsigned {
    kNoStyle = 0,
    kFlat = 1u << 0,
    kDefault = 1u << 1,  // the dialog's default push button
    kNoBorder = 1u << 2,
    kAutoHScroll = 1u << 3,    // the field scrolls as text is typed past its end
    kKeepSelection = 1u << 4,  // selection stays shown without the focus
    kReadOnly = 1u << 5,
    kVScroll = 1u << 6,
    kHScroll = 1u << 7,
};

inline constexpr int kNoId = -1;

struct ControlTemplate {
    int id;  // kNoId for labels and group boxes that are never addressed
    ControlKind kind;
    const char* caption;
    int x, y, width, height;  // dialog units, from the client area's top left
    unsigned styles;
};

struct DialogTemplate {
    const char* caption;
    int width, height;                          // client size in dialog units
    int pointSize;                              // of the template font
    std::span<const ControlTemplate> controls;  // template order = tab order
};

const DialogTemplate& ConsoleTemplate();
const DialogTemplate& AboutTemplate();

// Tab stops are every control that is neither a label, a group box nor an icon.
constexpr bool IsTabStop(ControlKind kind) {
    return kind != ControlKind::Label && kind != ControlKind::GroupBox && kind != ControlKind::Icon;
}

}  // namespace tidewell
