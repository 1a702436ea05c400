// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/prompts/file_dialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <utility>

namespace tidewell {
namespace {

// Asks the operator for a folder, a file to open or a file to save, and returns the chosen path.
// ChooseFile passes the request to the handler set through SetFileDialogHandler, or to Qt's own
// dialogs while none is set. From Qt's dialogs an empty path means the operator cancelled.
FileDialogAnswer ShowRealFileDialog(const FileDialogRequest& request) {
    FileDialogAnswer answer;
    if (request.purpose == FileDialogRequest::Purpose::Folder) {
        answer.path =
            QFileDialog::getExistingDirectory(request.parent, request.title, request.path);
        return answer;
    }
    if (request.purpose == FileDialogRequest::Purpose::Open) {
        answer.path = QFileDialog::getOpenFileName(request.parent, request.title, request.path,
                                                   request.filter);
        return answer;
    }
    // The dialog asks before it hands back a file that exists, so one that
    // exists now is one the operator agreed to replace.
    answer.path =
        QFileDialog::getSaveFileName(request.parent, request.title, request.path, request.filter);
    // False for a cancelled dialog and for a new name. The Folder and Open answers return earlier
    // and keep the field's default.
    answer.replaceConfirmed = !answer.path.isEmpty() && QFileInfo::exists(answer.path);
    return answer;
}

// The static is built empty on the first call, which ChooseFile takes as no handler set.
std::function<FileDialogAnswer(const FileDialogRequest&)>& Handler() {
    static std::function<FileDialogAnswer(const FileDialogRequest&)> handler;
    return handler;
}

}  // namespace

FileDialogAnswer ChooseFile(const FileDialogRequest& request) {
    return Handler() ? Handler()(request) : ShowRealFileDialog(request);
}

void SetFileDialogHandler(std::function<FileDialogAnswer(const FileDialogRequest&)> handler) {
    Handler() = std::move(handler);
}

}  // namespace tidewell
