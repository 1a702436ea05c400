// SPDX-License-Identifier: GPL-3.0-or-later
#include "resources/console_template.h"

#include <array>

#include "resources/control_ids.h"
#include "resources/strings.h"

namespace tidewell {
namespace {

using K = ControlKind;

// Carried by every push button of the console; the About box's OK takes kDefault instead.
constexpr unsigned kButton = kFlat;
constexpr unsigned kInput = kAutoHScroll;
// The high and low frequency range fields use this, while the sub-bottom one takes plain kInput,
// so a flag added here does not reach all three ranges.
constexpr unsigned kRangeInput = kInput | kKeepSelection;
// Shared by every combo box here, those with an editable field included, so none of them gets
// kAutoHScroll.
constexpr unsigned kList = kVScroll;  // unsorted; no field scrolling either
// Used by the message output alone: read-only, with flags for scrolling both ways.
constexpr unsigned kOutputBox = kReadOnly | kAutoHScroll | kVScroll | kHScroll;
// The two status boxes go without a border: each sits inside a captioned group box, which already
// frames it.
constexpr unsigned kStatusBox = kReadOnly | kAutoHScroll | kNoBorder;

// Rows in template order: the tab stops among them give the keyboard order.
constexpr std::array kConsoleControls = std::to_array<ControlTemplate>({
    {IDC_SYSTEM_CONTROLS, K::GroupBox, "System Controls", 7, 44, 418, 34, kNoStyle},
    {IDC_RECORDING_ON, K::CheckBox, "Recording On", 15, 60, 56, 9, kNoStyle},
    {IDC_SEND_TIME, K::PushButton, "Send Current Time", 226, 57, 71, 16, kButton},
    {kNoId, K::Label, "Port:", 163, 17, 30, 11, kNoStyle},
    {IDC_PORT, K::ReturnEdit, "1700", 182, 15, 35, 12, kInput},

    {IDC_HF_GROUP, K::GroupBox, "High Frequency Sidescan", 7, 85, 418, 63, kNoStyle},
    {IDC_HF_SONAR_ON, K::CheckBox, "Sonar On", 15, 103, 70, 10, kNoStyle},
    {kNoId, K::Label, "Range:", 103, 106, 27, 9, kNoStyle},
    {IDC_HF_RANGE, K::ReturnEdit, "", 138, 102, 55, 14, kRangeInput},
    {kNoId, K::Label, "Power:", 226, 106, 29, 11, kNoStyle},
    {kNoId, K::Label, "0", 271, 93, 9, 10, kNoStyle},
    {kNoId, K::Label, "100", 330, 93, 16, 10, kNoStyle},
    {IDC_HF_POWER, K::TrackBar, "", 265, 101, 78, 15, kNoStyle},
    {kNoId, K::Label, "Trigger:", 103, 127, 29, 10, kNoStyle},
    {IDC_HF_TRIGGER, K::DropDownList, "", 139, 125, 56, 50, kList},
    {kNoId, K::Label, "Coupling:", 225, 128, 40, 13, kNoStyle},
    {IDC_HF_COUPLING, K::DropDownList, "", 271, 126, 64, 50, kList},

    {kNoId, K::GroupBox, "Low Frequency Sidescan", 7, 154, 418, 65, kNoStyle},
    {IDC_LF_SONAR_ON, K::CheckBox, "Sonar On", 14, 171, 51, 12, kNoStyle},
    {kNoId, K::Label, "Range:", 101, 172, 27, 9, kNoStyle},
    {IDC_LF_RANGE, K::ReturnEdit, "", 137, 170, 56, 14, kRangeInput},
    {kNoId, K::Label, "Trigger:", 101, 196, 29, 10, kNoStyle},
    {IDC_LF_TRIGGER, K::DropDownList, "", 137, 195, 56, 50, kList},
    {kNoId, K::Label, "Power:", 226, 172, 29, 11, kNoStyle},
    {kNoId, K::Label, "0", 272, 159, 9, 10, kNoStyle},
    {kNoId, K::Label, "100", 329, 159, 16, 10, kNoStyle},
    {IDC_LF_POWER, K::TrackBar, "", 264, 167, 78, 15, kNoStyle},
    {kNoId, K::Label, "Coupling:", 225, 195, 40, 13, kNoStyle},
    {IDC_LF_COUPLING, K::DropDownCombo, "", 269, 194, 64, 50, kList},

    {kNoId, K::GroupBox, "Sub-Bottom", 7, 229, 418, 67, kNoStyle},
    {IDC_SB_SONAR_ON, K::CheckBox, "Sonar On", 14, 243, 51, 12, kNoStyle},
    {kNoId, K::Label, "Range:", 101, 247, 27, 9, kNoStyle},
    {IDC_SB_RANGE, K::ReturnEdit, "", 137, 245, 56, 14, kInput},
    {kNoId, K::Label, "Trigger:", 101, 271, 29, 10, kNoStyle},
    {IDC_SB_TRIGGER, K::DropDownCombo, "", 137, 269, 56, 50, kList},
    {kNoId, K::Label, "Power:", 226, 248, 29, 11, kNoStyle},
    {kNoId, K::Label, "0", 272, 236, 9, 10, kNoStyle},
    {kNoId, K::Label, "100", 330, 237, 16, 10, kNoStyle},
    {IDC_SB_POWER, K::TrackBar, "", 264, 244, 78, 15, kNoStyle},
    {kNoId, K::Label, "Coupling:", 225, 271, 40, 13, kNoStyle},
    {IDC_SB_COUPLING, K::DropDownCombo, "", 269, 270, 64, 50, kList},

    {kNoId, K::GroupBox, "Message Output", 7, 351, 418, 86, kNoStyle},
    {IDC_MESSAGE_OUTPUT, K::TextBox, "", 14, 368, 399, 61, kOutputBox},
    {kNoId, K::GroupBox, "Connection Status", 15, 441, 200, 67, kNoStyle},
    {IDC_CONNECTION_STATUS, K::TextBox, "", 19, 453, 193, 54, kStatusBox},
    {kNoId, K::GroupBox, "Sonar Status", 227, 441, 185, 67, kNoStyle},
    {IDC_SONAR_STATUS, K::TextBox, "", 228, 454, 182, 45, kStatusBox},

    {kNoId, K::Label, "Sonar IP Address: ", 15, 17, 64, 10, kNoStyle},
    {IDC_IP_ADDRESS, K::ReturnEdit, "127.0.0.1", 79, 15, 64, 13, kInput},
    {IDC_HF_RESET, K::PushButton, "Reset", 15, 121, 42, 16, kButton},
    {IDC_RESET_TOPSIDE, K::PushButton, "Reset Veskar.exe", 111, 57, 71, 16, kButton},
    {IDC_LF_RESET, K::PushButton, "Reset", 14, 192, 42, 16, kButton},
    {IDC_SB_RESET, K::PushButton, "Reset", 14, 264, 42, 16, kButton},

    {kNoId, K::GroupBox, "NMEA Sample Message", 7, 305, 418, 39, kNoStyle},
    {IDC_NMEA_SEND, K::PushButton, "Send", 14, 319, 42, 16, kButton},
    {IDC_NMEA_LIST, K::DropDownCombo, "", 69, 320, 348, 50, kList},
});

// The icon and the label are no tab stops by IsTabStop, so OK is the only stop in the tab order.
// The array takes its size from the rows, so one can be added without changing a count.
constexpr std::array kAboutControls = std::to_array<ControlTemplate>({
    {kNoId, K::Icon, "", 11, 17, 20, 20, kNoStyle},
    {kNoId, K::Label, kAboutVersionText, 40, 10, 119, 8, kNoStyle},
    {IDOK, K::PushButton, "OK", 178, 7, 50, 16, kDefault},
});

// The outer group boxes span 7 to 425 across and the lowest end at 508, which leaves 20 units free
// at the right and 23 at the bottom of the 445 by 531 client area. The template holds a span, not
// the rows themselves, so kConsoleControls has to keep static storage.
constexpr DialogTemplate kConsole{"Quorvel Demo Interface", 445, 531, 8, kConsoleControls};
// The caption and the version line come from strings.h. The label starts at 40 and OK at 178, so a
// wider version text has 138 units at most before it meets the button.
constexpr DialogTemplate kAbout{kAboutCaption, 235, 55, 8, kAboutControls};

}  // namespace

// Hands out the constant itself: the reference stays valid for the whole run, and as the data is
// built at compile time it can be read even while other static objects are being set up.
const DialogTemplate& ConsoleTemplate() {
    return kConsole;
}
const DialogTemplate& AboutTemplate() {
    return kAbout;
}

}  // namespace tidewell
