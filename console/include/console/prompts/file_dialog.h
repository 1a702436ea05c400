// SPDX-License-Identifier: GPL-3.0-or-later
// Every file dialog of the console goes through here, so tests can answer them.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace tidewell {

struct FileDialogRequest {
    enum class Purpose { Open, Save, Folder };
    QWidget* parent = nullptr;
    Purpose purpose = Purpose::Open;
    QString title;
    QString path;    // the folder to start in, or for Save the file proposed
                     // (Folder: the answer is a folder)
    QString filter;  // "Session records (*.pcapng);;All files (*)"
};

struct FileDialogAnswer {
    QString path;  // empty when the operator cancelled
    // Save: the file chosen exists and the operator agreed, in the dialog, to replace it.
    bool replaceConfirmed = false;
};

// Shows a modal file dialog and returns the operator's answer. A Save dialog
// asks before it answers with a file that exists.
FileDialogAnswer ChooseFile(const FileDialogRequest& request);

// Replaces the modal dialog (tests answer at once); an empty handler restores it.
void SetFileDialogHandler(std::function<FileDialogAnswer(const FileDialogRequest&)> handler);

}  // namespace tidewell
