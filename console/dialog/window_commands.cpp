// SPDX-License-Identifier: GPL-3.0-or-later
// How the console ends and the window commands it answers: Escape and the close
// box cancel (result 2), Enter outside a control that takes it is OK (result 1),
// and the About entry of the window's context menu.
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>

#include "console/dialog/about_dlg.h"
#include "console/dialog/tidewell_dlg.h"
#include "console/history/console_history.h"
#include "console/prompts/message_box.h"
#include "console/session_record/operator_marks.h"
#include "console/session_record/session_record_menu.h"
#include "resources/strings.h"

namespace tidewell {
namespace {

constexpr int kResultOk = 1;
constexpr int kResultCancel = 2;

// Window command values; the low four bits belong to the window system.
constexpr unsigned kCommandMask = 0xFFF0;
constexpr unsigned kAboutCommand = 0x0010;

constexpr std::size_t kNmeaSentenceMax = 256;

}  // namespace

void CTidewellDlg::reject() {
    done(kResultCancel);
}

void CTidewellDlg::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        reject();
        return;
    }
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (enter && modifiers == Qt::NoModifier) {
        // A focused push button takes Enter itself; everything else that lets it
        // through means OK.
        if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
            if (button->isEnabled()) button->click();
            return;
        }
        OnOK();
        return;
    }
    QDialog::keyPressEvent(event);
}

// The save-direction check of the chosen sentence, then the end of the run.
void CTidewellDlg::OnOK() {
    if (state.SelectedNmeaSentence().size() > kNmeaSentenceMax) {
        ShowMessageBox(
            {this, QMessageBox::Warning, QCoreApplication::applicationName(),
             QStringLiteral("Please enter no more than %1 characters.").arg(kNmeaSentenceMax)});
        return;
    }
    done(kResultOk);
}

void CTidewellDlg::OnSysCommand(unsigned value) {
    if ((value & kCommandMask) == kAboutCommand) {
        CAboutDlg about(this);
        about.exec();
        return;
    }
    // The window commands that have a Qt counterpart; any other value does nothing.
    switch (value & kCommandMask) {
        case 0xF020:  // minimize
            showMinimized();
            break;
        case 0xF030:  // maximize
            showMaximized();
            break;
        case 0xF060:  // close: the same path as the close box
            close();
            break;
        case 0xF120:  // restore
            showNormal();
            break;
        default:
            break;
    }
}

void CTidewellDlg::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    const QAction* about = nullptr;
    const char* text = LoadResourceString(IDS_ABOUTBOX);
    if (text != nullptr && *text != '\0') about = menu.addAction(QString::fromLatin1(text));
    history->AddMenuEntries(menu);
    sessionRecordMenu->AddMenuEntries(menu);
    marks->AddMenuEntries(menu);
    const QAction* chosen = menu.exec(event->globalPos());
    if (about != nullptr && chosen == about) OnSysCommand(kAboutCommand);
}

}  // namespace tidewell
