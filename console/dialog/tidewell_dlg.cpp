// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/dialog/tidewell_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QSlider>
#include <QTimer>
#include <chrono>
#include <thread>

#include "console/dialog/address_text.h"
#include "console/dialog/window_builder.h"
#include "console/history/console_history.h"
#include "console/prompts/message_box.h"
#include "console/session_record/operator_marks.h"
#include "console/session_record/session_record_menu.h"
#include "resources/icon_resource.h"

namespace tidewell {
namespace {

constexpr int kReporterPollMs = 10;

constexpr const char* kFirstNmeaSentence =
    "$GPRMC,200359.000,A,2624.4288,N,08006.6681,W,0.04,177.92,130213,,,A*7E";
constexpr const char* kSecondNmeaSentence =
    "$GPGGA,191631.000,2624.4248,N,08006.6738,W,2,08,1.1,10.6,M,-28.5,M,1.8,0000*76";

// Each panel's coupling list names the two other subsystems; the item data is
// the subsystem number the coupling command sends.
struct CouplingEntries {
    int listId;
    const char* firstText;
    int firstSubsystem;
    const char* secondText;
    int secondSubsystem;
};
constexpr CouplingEntries kCouplingLists[] = {
    {IDC_HF_COUPLING, "Sidescan Low", kLowFrequencySidescan, "Sub-Bottom", kSubBottom},
    {IDC_LF_COUPLING, "Sidescan High", kHighFrequencySidescan, "Sub-Bottom", kSubBottom},
    {IDC_SB_COUPLING, "Sidescan High", kHighFrequencySidescan, "Sidescan Low",
     kLowFrequencySidescan},
};

constexpr const char* kTriggerSources[] = {"Internal", "External", "Coupled"};

}  // namespace

CTidewellDlg::CTidewellDlg(ConsoleSeams seams)
    : QDialog(nullptr), appIcon(ProgramIcon()), state(*this, std::move(seams)) {
    controls = BuildConsoleWindow(this);
    BindControls();
    ConnectHandlers();
    history = new ConsoleHistory(this, state);
    sessionRecordMenu = new SessionRecordMenu(this, state);
    marks = new OperatorMarks(this, state);
    consoleTimer = new QTimer(this);
    consoleTimer->setObjectName(QStringLiteral("consoleTimer"));
    connect(consoleTimer, &QTimer::timeout, this, &CTidewellDlg::OnConsoleTick);
    OnInitDialog();
}

CTidewellDlg::~CTidewellDlg() {
    consoleTimer->stop();
    state.Close();
    delete sessionRecordMenu;  // each lets go of the state's hooks
    delete history;
}

void CTidewellDlg::BindControls() {
    const auto bind = [this]<typename Control>(Control*& member, int id) {
        member = qobject_cast<Control*>(controls.value(id));
        Q_ASSERT_X(member, "BindControls", "the window lacks a control of the expected kind");
    };
    bind(recordingOn, IDC_RECORDING_ON);
    bind(portEdit, IDC_PORT);
    bind(hfSonarOn, IDC_HF_SONAR_ON);
    bind(hfRange, IDC_HF_RANGE);
    bind(hfPower, IDC_HF_POWER);
    bind(hfTrigger, IDC_HF_TRIGGER);
    bind(hfCoupling, IDC_HF_COUPLING);
    bind(lfSonarOn, IDC_LF_SONAR_ON);
    bind(lfRange, IDC_LF_RANGE);
    bind(lfPower, IDC_LF_POWER);
    bind(lfTrigger, IDC_LF_TRIGGER);
    bind(lfCoupling, IDC_LF_COUPLING);
    bind(sbSonarOn, IDC_SB_SONAR_ON);
    bind(sbRange, IDC_SB_RANGE);
    bind(sbPower, IDC_SB_POWER);
    bind(sbTrigger, IDC_SB_TRIGGER);
    bind(sbCoupling, IDC_SB_COUPLING);
    bind(outputBox, IDC_MESSAGE_OUTPUT);
    bind(connectionBox, IDC_CONNECTION_STATUS);
    bind(sonarStatusBox, IDC_SONAR_STATUS);
    bind(addressEdit, IDC_IP_ADDRESS);
    bind(nmeaList, IDC_NMEA_LIST);
}

void CTidewellDlg::OnInitDialog() {
    // The About entry lives in the window background's context menu (contextMenuEvent).
    setWindowIcon(appIcon);
    showNormal();

    state.SelectNmeaSentence(kFirstNmeaSentence);
    nmeaList->addItem(QString::fromLatin1(kFirstNmeaSentence));
    nmeaList->addItem(QString::fromLatin1(kSecondNmeaSentence));
    nmeaList->setCurrentIndex(0);

    addressEdit->setText(QString::fromLatin1(kDefaultAddress));
    portEdit->setText(QString::number(kTopsidePort));

    ResetHighFrequencyControls();
    ResetLowFrequencyControls();
    ResetSubBottomControls();
    recordingOn->setChecked(false);

    // The address into the link, the worker, the status, an empty log, the tick at 0.
    state.Start([this](const std::string& text, const std::function<bool()>& stillWanted) {
        ReportLinkError(text, stillWanted);
    });
    consoleTimer->start(ConsoleState::kTickPeriodMs);
}

void CTidewellDlg::ResetHighFrequencyControls() {
    ResetPanel(hfRange, hfPower, hfTrigger, hfCoupling, hfSonarOn);
}

void CTidewellDlg::ResetLowFrequencyControls() {
    ResetPanel(lfRange, lfPower, lfTrigger, lfCoupling, lfSonarOn);
}

void CTidewellDlg::ResetSubBottomControls() {
    ResetPanel(sbRange, sbPower, sbTrigger, sbCoupling, sbSonarOn);
}

// Values set here raise no event that sends: they reach the sonar with the next resync.
void CTidewellDlg::ResetPanel(CReturnEdit* range, QSlider* power, QComboBox* trigger,
                              QComboBox* coupling, QCheckBox* sonarOn) {
    range->setText(QStringLiteral("100"));
    power->setRange(0, 10);
    power->setValue(10);
    trigger->clear();
    for (int i = 0; i < 3; ++i) trigger->insertItem(i, QString::fromLatin1(kTriggerSources[i]));
    trigger->setCurrentIndex(0);
    FillCouplingList(coupling);
    sonarOn->setChecked(false);
}

void CTidewellDlg::FillCouplingList(QComboBox* list) {
    for (const CouplingEntries& entries : kCouplingLists) {
        if (controls.value(entries.listId) != list) continue;
        list->clear();
        list->insertItem(0, QString::fromLatin1(entries.firstText), entries.firstSubsystem);
        list->insertItem(1, QString::fromLatin1(entries.secondText), entries.secondSubsystem);
        list->setCurrentIndex(0);
    }
}

// Runs on the worker thread. The box itself must be shown by the console thread;
// the worker waits for it, but never past the link's closing.
void CTidewellDlg::ReportLinkError(const std::string& text,
                                   const std::function<bool()>& stillWanted) {
    // One worker, one report at a time; the console outlives the worker, so the
    // flag stays valid for both.
    linkErrorShown.store(false, std::memory_order_release);
    const QString message = QString::fromStdString(text);
    QMetaObject::invokeMethod(
        this,
        [this, message] {
            ShowMessageBox(
                {this, QMessageBox::Critical, QCoreApplication::applicationName(), message});
            linkErrorShown.store(true, std::memory_order_release);
        },
        Qt::QueuedConnection);
    while (!linkErrorShown.load(std::memory_order_acquire) && stillWanted()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kReporterPollMs));
    }
}

}  // namespace tidewell
