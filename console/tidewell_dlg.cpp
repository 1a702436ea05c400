// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/tidewell_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QSlider>
#include <QTimer>
#include <chrono>
#include <thread>

#include "console/about_dlg.h"
#include "console/address_text.h"
#include "console/message_box.h"
#include "console/text_display.h"
#include "console/window_builder.h"
#include "protocol/message_format.h"

namespace tidewell {
namespace {

// Runs the console's main window between the operator's controls and the sonar link. Construction
// builds the window, finds its controls by number and connects them; only then does OnInitDialog
// fill them in, start the link and, last, the timer. Address and port travel from the edits to the
// link, and the link's status comes back as text for two boxes. Link errors arrive on the link's
// worker thread, which waits while the console thread shows them.
static_assert(kStatusTextBytes == kStatusTextSize, "both status texts share one buffer");

constexpr int kTickPeriodMs = 200;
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
    {1012, "Sidescan Low", kLowFrequencySidescan, "Sub-Bottom", kSubBottom},
    {1016, "Sidescan High", kHighFrequencySidescan, "Sub-Bottom", kSubBottom},
    {1026, "Sidescan High", kHighFrequencySidescan, "Sidescan Low", kLowFrequencySidescan},
};

constexpr const char* kTriggerSources[] = {"Internal", "External", "Coupled"};

}  // namespace

// The link takes its clock from seams, not from the moved-from parameter, so seams must stay
// declared before link in the class: members are initialized in declaration order.
CTidewellDlg::CTidewellDlg(ConsoleSeams consoleSeams)
    : QDialog(nullptr),
      seams(std::move(consoleSeams)),
      appIcon(ProgramIcon()),
      link(seams.steadyClock),
      outgoing(std::make_unique<SonarMessage>()),
      inboxCopy(std::make_unique<SonarMessage>()) {
    // The order matters: BindControls looks the controls up in this table, and OnInitDialog uses
    // the bound members and the timer.
    controls = BuildConsoleWindow(this);
    BindControls();
    ConnectHandlers();
    // SendAndLog trims the log to this capacity, so reserving it once spares the log from growing
    // step by step.
    outputLog.reserve(kOutputLogCapacity);
    consoleTimer = new QTimer(this);
    consoleTimer->setObjectName(QStringLiteral("consoleTimer"));
    connect(consoleTimer, &QTimer::timeout, this, &CTidewellDlg::OnConsoleTick);
    OnInitDialog();
}

// The link's error callback uses this dialog, so the link is closed here, while the members are
// still alive.
CTidewellDlg::~CTidewellDlg() {
    consoleTimer->stop();
    link.Close();
}

void CTidewellDlg::BindControls() {
    // The widget class is deduced from the member's type. qobject_cast gives null when the number
    // is unknown or the widget is of another class, so a control's class must be changed in the
    // window and in the member together.
    const auto bind = [this]<typename Control>(Control*& member, int id) {
        member = qobject_cast<Control*>(controls.value(id));
        Q_ASSERT_X(member, "BindControls", "the window lacks a control of the expected kind");
    };
    bind(recordingOn, 1001);
    bind(portEdit, 1005);
    bind(hfSonarOn, 1006);
    bind(hfRange, 1008);
    bind(hfPower, 1009);
    bind(hfTrigger, 1010);
    bind(hfCoupling, 1012);
    bind(lfSonarOn, 1013);
    bind(lfRange, 1011);
    bind(lfPower, 1015);
    bind(lfTrigger, 1014);
    bind(lfCoupling, 1016);
    bind(sbSonarOn, 1022);
    bind(sbRange, 1023);
    bind(sbPower, 1025);
    bind(sbTrigger, 1024);
    bind(sbCoupling, 1026);
    bind(outputBox, 1017);
    bind(connectionBox, 1019);
    bind(sonarStatusBox, 1032);
    bind(addressEdit, 1030);
    bind(nmeaList, 1028);
}

void CTidewellDlg::OnInitDialog() {
    // The About entry lives in the window background's context menu (contextMenuEvent).
    setWindowIcon(appIcon);
    showNormal();

    // Set directly to match the list entry selected below, index 0.
    selectedNmeaSentence = kFirstNmeaSentence;
    nmeaList->addItem(QString::fromLatin1(kFirstNmeaSentence));
    nmeaList->addItem(QString::fromLatin1(kSecondNmeaSentence));
    nmeaList->setCurrentIndex(0);

    addressEdit->setText(QString::fromLatin1(kDefaultAddress));
    portEdit->setText(QString::number(kDefaultPort));

    ResetHighFrequencyControls();
    ResetLowFrequencyControls();
    ResetSubBottomControls();
    recordingOn->setChecked(false);

    // Reads the address and port edits, so they must be filled by now, and the link must have its
    // address before it starts.
    ApplyLinkAddress();
    // The link calls this on its worker thread, so it must not touch widgets directly.
    link.Start([this](const std::string& text, const std::function<bool()>& stillWanted) {
        ReportLinkError(text, stillWanted);
    });
    UpdateStatusDisplay();
    outputLog.clear();
    tickCount = 0;
    consoleTimer->start(kTickPeriodMs);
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
    // Cleared first, so that a repeated reset does not add the three sources again. Their place in
    // the list follows kTriggerSources: 0 is Internal, 1 External, 2 Coupled.
    trigger->clear();
    for (int i = 0; i < 3; ++i) trigger->insertItem(i, QString::fromLatin1(kTriggerSources[i]));
    trigger->setCurrentIndex(0);
    FillCouplingList(coupling);
    sonarOn->setChecked(false);
}

// Finds the entries by the control's number and leaves a list that is not in the table untouched.
// For example, hfCoupling is control 1012 and offers "Sidescan Low" and "Sub-Bottom", each
// carrying its subsystem number as item data.
void CTidewellDlg::FillCouplingList(QComboBox* list) {
    for (const CouplingEntries& entries : kCouplingLists) {
        if (controls.value(entries.listId) != list) continue;
        list->clear();
        list->insertItem(0, QString::fromLatin1(entries.firstText), entries.firstSubsystem);
        list->insertItem(1, QString::fromLatin1(entries.secondText), entries.secondSubsystem);
        list->setCurrentIndex(0);
    }
}

void CTidewellDlg::ApplyLinkAddress() {
    const std::string address = EditBytes(addressEdit, kLinkAddressTextMax);
    const std::int32_t port = PortFromText(EditBytes(portEdit, kPortTextMax));
    link.SetAddress(address, port);
    // A new address, like a reconnect request, leaves the link's controls disabled; neither method
    // enables them again.
    EnableLinkControls(false);
}

void CTidewellDlg::RequestReconnect() {
    link.RequestReconnect();
    EnableLinkControls(false);
}

void CTidewellDlg::EnableLinkControls(bool enable) {
    controlsEnabled = enable;
    for (int id : controlTable) {
        // A number in controlTable with no control in this window yields null and is skipped.
        if (QWidget* control = controls.value(id)) control->setEnabled(enable);
    }
}

void CTidewellDlg::UpdateStatusDisplay() {
    char text[kStatusTextBytes];
    link.FormatStatus(text);
    // Copied out before FormatSonarStatus writes over the shared buffer.
    connectionStatusText = text;
    ShowExactText(connectionBox, connectionStatusText);

    link.CopyInbox(*inboxCopy);
    // Without the marker the inbox holds no sonar message to format; the buffer then still holds
    // the connection status, and the sonar box shows that text.
    if (inboxCopy->header.marker == kSonarMarker) FormatSonarStatus(text, *inboxCopy);
    sonarStatusText = text;
    ShowExactText(sonarStatusBox, sonarStatusText);
}

// Runs on the worker thread. The box itself must be shown by the console thread;
// the worker waits for it, but never past the link's closing.
void CTidewellDlg::ReportLinkError(const std::string& text,
                                   const std::function<bool()>& stillWanted) {
    // One worker, one report at a time; the console outlives the worker, so the
    // flag stays valid for both.
    linkErrorShown.store(false, std::memory_order_release);
    // The queued call gets its own copy, because the worker may stop waiting and leave before the
    // console thread runs it.
    const QString message = QString::fromStdString(text);
    QMetaObject::invokeMethod(
        this,
        [this, message] {
            ShowMessageBox(
                {this, QMessageBox::Critical, QCoreApplication::applicationName(), message});
            // Set after ShowMessageBox has returned, so with a real box the worker waits until the
            // operator has closed it.
            linkErrorShown.store(true, std::memory_order_release);
        },
        Qt::QueuedConnection);
    // Polls every 10 ms rather than blocking, so that stillWanted can end the wait even if the
    // console thread never gets to show the box.
    while (!linkErrorShown.load(std::memory_order_acquire) && stillWanted()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kReporterPollMs));
    }
}

}  // namespace tidewell
