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

// Style flags that matter for a control's look and behaviour.
enum ControlStyle : unsigned {
    kNoStyle = 0,
    kAlignLeft = 1u << 0,
    kAutoCheck = 1u << 1,
    kFlat = 1u << 2,
    kDefault = 1u << 3,  // the dialog's default push button
    kBorder = 1u << 4,   // plain one-pixel border
    kStaticEdge = 1u << 5,
    kClientEdge = 1u << 6,
    kNoBorder = 1u << 7,
    kMultiLine = 1u << 8,
    kWantReturn = 1u << 9,
    kAutoHScroll = 1u << 10,    // the field scrolls as text is typed past its end
    kKeepSelection = 1u << 11,  // selection stays shown without the focus
    kReadOnly = 1u << 12,
    kVScroll = 1u << 13,
    kHScroll = 1u << 14,
    kTransparent = 1u << 15,
    kHorizontal = 1u << 16,
    kAutoTicks = 1u << 17,
    kTicksBoth = 1u << 18,
    kNoPrefix = 1u << 19,  // an ampersand in the caption is shown as it is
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
    int id;
    const char* caption;
    int width, height;  // client size in dialog units
    const char* fontName;
    int pointSize;
    std::span<const ControlTemplate> controls;  // template order = tab order
};

inline constexpr int kConsoleTemplateId = 102;
inline constexpr int kAboutTemplateId = 100;
inline constexpr int kProgramIconId = 128;

const DialogTemplate& ConsoleTemplate();
const DialogTemplate& AboutTemplate();

// Tab stops are every control that is neither a label, a group box nor an icon.
constexpr bool IsTabStop(ControlKind kind) {
    return kind != ControlKind::Label && kind != ControlKind::GroupBox && kind != ControlKind::Icon;
}

}  // namespace tidewell
