// SPDX-License-Identifier: GPL-3.0-or-later
// The control IDs of the console window (template 102) and the About box
// (template 100): the numbers the templates, the console and its tests share.
#pragma once

namespace tidewell {

enum ControlId : int {
    IDOK = 1,  // the About box's OK

    IDC_SYSTEM_CONTROLS = 1000,  // group box
    IDC_RECORDING_ON = 1001,
    IDC_SEND_TIME = 1002,
    IDC_HF_RESET = 1003,
    IDC_RESET_TOPSIDE = 1004,  // "Reset Veskar.exe"
    IDC_PORT = 1005,
    IDC_HF_SONAR_ON = 1006,
    IDC_HF_GROUP = 1007,  // group box
    IDC_HF_RANGE = 1008,
    IDC_HF_POWER = 1009,
    IDC_HF_TRIGGER = 1010,
    IDC_LF_RANGE = 1011,
    IDC_HF_COUPLING = 1012,
    IDC_LF_SONAR_ON = 1013,
    IDC_LF_TRIGGER = 1014,
    IDC_LF_POWER = 1015,
    IDC_LF_COUPLING = 1016,
    IDC_MESSAGE_OUTPUT = 1017,
    IDC_LF_RESET = 1018,
    IDC_CONNECTION_STATUS = 1019,
    IDC_SB_RESET = 1020,
    IDC_SB_SONAR_ON = 1022,
    IDC_SB_RANGE = 1023,
    IDC_SB_TRIGGER = 1024,
    IDC_SB_POWER = 1025,
    IDC_SB_COUPLING = 1026,
    IDC_NMEA_SEND = 1027,
    IDC_NMEA_LIST = 1028,
    IDC_IP_ADDRESS = 1030,
    IDC_SONAR_STATUS = 1032,
};

}  // namespace tidewell
