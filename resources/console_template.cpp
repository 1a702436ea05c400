// SPDX-License-Identifier: GPL-3.0-or-later
#include "resources/console_template.h"

#include <array>

#include "resources/strings.h"

namespace tidewell {
namespace {

using K = ControlKind;

constexpr unsigned kCheck = kAutoCheck;
constexpr unsigned kButton = kFlat;
constexpr unsigned kInput = kMultiLine | kWantReturn | kAutoHScroll;
constexpr unsigned kRangeInput = kStaticEdge | kInput | kKeepSelection;
constexpr unsigned kList = kVScroll | kStaticEdge;  // unsorted; no field scrolling either
constexpr unsigned kPower = kHorizontal | kAutoTicks | kTicksBoth;
constexpr unsigned kOutputBox = kReadOnly | kMultiLine | kAutoHScroll | kVScroll | kHScroll |
                                kBorder | kClientEdge | kStaticEdge | kTransparent;
constexpr unsigned kStatusBox = kReadOnly | kMultiLine | kAutoHScroll | kNoBorder;

// Rows in template order: the tab stops among them give the keyboard order.
constexpr std::array kConsoleControls = std::to_array<ControlTemplate>({
    {1000, K::GroupBox, "System Controls", 7, 44, 418, 34, kNoStyle},
    {1001, K::CheckBox, "Recording On", 15, 60, 56, 9, kCheck},
    {1002, K::PushButton, "Send Current Time", 226, 57, 71, 16, kButton},
    {kNoId, K::Label, "Port:", 163, 17, 30, 11, kAlignLeft},
    {1005, K::ReturnEdit, "1700", 182, 15, 35, 12, kStaticEdge | kInput},

    {1007, K::GroupBox, "High Frequency Sidescan", 7, 85, 418, 63, kNoStyle},
    {1006, K::CheckBox, "Sonar On", 15, 103, 70, 10, kCheck},
    {kNoId, K::Label, "Range:", 103, 106, 27, 9, kNoStyle},
    {1008, K::ReturnEdit, "", 138, 102, 55, 14, kRangeInput},
    {kNoId, K::Label, "Power:", 226, 106, 29, 11, kNoStyle},
    {kNoId, K::Label, "0", 271, 93, 9, 10, kNoStyle},
    {kNoId, K::Label, "100", 330, 93, 16, 10, kNoStyle},
    {1009, K::TrackBar, "", 265, 101, 78, 15, kPower},
    {kNoId, K::Label, "Trigger:", 103, 127, 29, 10, kNoStyle},
    {1010, K::DropDownList, "", 139, 125, 56, 50, kList},
    {kNoId, K::Label, "Coupling:", 225, 128, 40, 13, kNoStyle},
    {1012, K::DropDownList, "", 271, 126, 64, 50, kList},

    {kNoId, K::GroupBox, "Low Frequency Sidescan", 7, 154, 418, 65, kNoStyle},
    {1013, K::CheckBox, "Sonar On", 14, 171, 51, 12, kCheck},
    {kNoId, K::Label, "Range:", 101, 172, 27, 9, kNoStyle},
    {1011, K::ReturnEdit, "", 137, 170, 56, 14, kRangeInput},
    {kNoId, K::Label, "Trigger:", 101, 196, 29, 10, kNoStyle},
    {1014, K::DropDownList, "", 137, 195, 56, 50, kList},
    {kNoId, K::Label, "Power:", 226, 172, 29, 11, kNoStyle},
    {kNoId, K::Label, "0", 272, 159, 9, 10, kNoStyle},
    {kNoId, K::Label, "100", 329, 159, 16, 10, kNoStyle},
    {1015, K::TrackBar, "", 264, 167, 78, 15, kPower},
    {kNoId, K::Label, "Coupling:", 225, 195, 40, 13, kNoStyle},
    {1016, K::DropDownCombo, "", 269, 194, 64, 50, kList},

    {kNoId, K::GroupBox, "Sub-Bottom", 7, 229, 418, 67, kNoStyle},
    {1022, K::CheckBox, "Sonar On", 14, 243, 51, 12, kCheck},
    {kNoId, K::Label, "Range:", 101, 247, 27, 9, kNoStyle},
    {1023, K::ReturnEdit, "", 137, 245, 56, 14, kStaticEdge | kInput},
    {kNoId, K::Label, "Trigger:", 101, 271, 29, 10, kNoStyle},
    {1024, K::DropDownCombo, "", 137, 269, 56, 50, kList},
    {kNoId, K::Label, "Power:", 226, 248, 29, 11, kNoStyle},
    {kNoId, K::Label, "0", 272, 236, 9, 10, kNoStyle},
    {kNoId, K::Label, "100", 330, 237, 16, 10, kNoStyle},
    {1025, K::TrackBar, "", 264, 244, 78, 15, kPower},
    {kNoId, K::Label, "Coupling:", 225, 271, 40, 13, kNoStyle},
    {1026, K::DropDownCombo, "", 269, 270, 64, 50, kList},

    {kNoId, K::GroupBox, "Message Output", 7, 351, 418, 86, kNoStyle},
    {1017, K::TextBox, "", 14, 368, 399, 61, kOutputBox},
    {kNoId, K::GroupBox, "Connection Status", 15, 441, 200, 67, kNoStyle},
    {1019, K::TextBox, "", 19, 453, 193, 54, kStatusBox},
    {kNoId, K::GroupBox, "Sonar Status", 227, 441, 185, 67, kNoStyle},
    {1032, K::TextBox, "", 228, 454, 182, 45, kStatusBox},

    {kNoId, K::Label, "Sonar IP Address: ", 15, 17, 64, 10, kAlignLeft},
    {1030, K::ReturnEdit, "127.0.0.1", 79, 15, 64, 13, kBorder | kInput},
    {1003, K::PushButton, "Reset", 15, 121, 42, 16, kButton},
    {1004, K::PushButton, "Reset Veskar.exe", 111, 57, 71, 16, kButton},
    {1018, K::PushButton, "Reset", 14, 192, 42, 16, kButton},
    {1020, K::PushButton, "Reset", 14, 264, 42, 16, kButton},

    {kNoId, K::GroupBox, "NMEA Sample Message", 7, 305, 418, 39, kNoStyle},
    {1027, K::PushButton, "Send", 14, 319, 42, 16, kButton},
    {1028, K::DropDownCombo, "", 69, 320, 348, 50, kList},
});

constexpr std::array kAboutControls = std::to_array<ControlTemplate>({
    {kNoId, K::Icon, "", 11, 17, 20, 20, kNoStyle},
    {kNoId, K::Label, kAboutVersionText, 40, 10, 119, 8, kNoPrefix},
    {1, K::PushButton, "OK", 178, 7, 50, 16, kDefault},
});

constexpr DialogTemplate kConsole{
    kConsoleTemplateId, "Quorvel Demo Interface", 445, 531, "MS Shell Dlg", 8, kConsoleControls};
constexpr DialogTemplate kAbout{kAboutTemplateId, kAboutCaption, 235, 55, "MS Shell Dlg", 8,
                                kAboutControls};

}  // namespace

const DialogTemplate& ConsoleTemplate() {
    return kConsole;
}
const DialogTemplate& AboutTemplate() {
    return kAbout;
}

}  // namespace tidewell
