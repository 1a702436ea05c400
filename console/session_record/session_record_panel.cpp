// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/session_record/session_record_panel.h"

#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QTimer>

#include "console/session_record/session_record.h"

namespace tidewell {
namespace {

// Shows one line about the session record: the running one with its live figures, else the last
// one stopped, else that nothing is being recorded. A timer calls Refresh, which reads everything
// anew from the SessionRecord and keeps no figures of its own. The record is held by reference and
// must outlive the panel. The two text helpers also serve the window title in the record menu.
constexpr int kRefreshMs = 1000;

QString FileNameOf(const std::string& path) {
    return QFileInfo(QFile::decodeName(path.c_str())).fileName();
}

}  // namespace

QString RecordDurationText(std::int64_t durationUs) {
    // A negative duration, as from a clock set back, counts as zero. For example, 3,725,900,000 us
    // is 3725 whole seconds and gives 01:02:05; from 100 hours on, the hours simply take more
    // digits.
    const std::int64_t seconds = std::max<std::int64_t>(durationUs, 0) / 1'000'000;
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString RecordSizeText(std::uint64_t bytes) {
    // The traditional format counts in steps of 1024, so 1536 bytes read 1.5 kB. The C locale
    // keeps the text the same whatever the system language.
    return QLocale::c().formattedDataSize(static_cast<qint64>(bytes), 1,
                                          QLocale::DataSizeTraditionalFormat);
}

SessionRecordPanel::SessionRecordPanel(const SessionRecord& record, QWidget* parent)
    : QWidget(parent), record_(record) {
    setObjectName(QStringLiteral("sessionRecordPanel"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    file_ = new QLabel(this);
    file_->setObjectName(QStringLiteral("recordFile"));
    file_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    figures_ = new QLabel(this);
    figures_->setObjectName(QStringLiteral("recordFigures"));
    notRecorded_ = new QLabel(this);
    notRecorded_->setObjectName(QStringLiteral("recordNotRecorded"));
    layout->addWidget(file_);
    layout->addWidget(figures_);
    layout->addWidget(notRecorded_);
    layout->addStretch(1);
    refresh_ = new QTimer(this);
    connect(refresh_, &QTimer::timeout, this, &SessionRecordPanel::Refresh);
    refresh_->start(kRefreshMs);
    // The timer first fires after a full period, so the labels are filled here.
    Refresh();
}

void SessionRecordPanel::Refresh() {
    const record::SessionRecorder& recorder = record_.Recorder();
    if (record_.Recording()) {
        file_->setText(tr("Recording %1").arg(FileNameOf(recorder.FileName())));
        // Each arg call fills the lowest place markers still left, so the calls must follow the
        // order of %1 to %4.
        figures_->setText(tr("%1  %2  %3 frames recorded  %4 free")
                              .arg(RecordDurationText(record_.NowUs() - record_.StartedUs()),
                                   RecordSizeText(recorder.BytesWritten()))
                              .arg(recorder.FramesRecorded())
                              .arg(RecordSizeText(recorder.FreeBytes())));
        // Read once, so that the visibility and the number shown agree even if the count rises in
        // between.
        const std::uint64_t lost = recorder.FramesNotRecorded();
        notRecorded_->setVisible(lost > 0);
        notRecorded_->setText(tr("Warning: %1 frames not recorded").arg(lost));
        notRecorded_->setStyleSheet(QStringLiteral("color: #b00020; font-weight: bold"));
        return;
    }
    notRecorded_->setVisible(false);
    // Filled when SessionRecord::TakeNews hands out the Stopped news, not by Stop itself; until
    // then an earlier record's figures or the idle text are shown.
    if (const auto& stopped = record_.LastStopped()) {
        const record::RecordTotals& totals = stopped->totals;
        file_->setText(tr("Recorded %1").arg(FileNameOf(totals.fileName)));
        QString figures =
            tr("%1  %2  %3 frames recorded")
                .arg(RecordDurationText(stopped->durationUs), RecordSizeText(totals.bytes))
                .arg(totals.framesRecorded);
        // Frames that were lost stay on show after the stop, but as part of the figures rather
        // than as the warning label.
        if (totals.framesNotRecorded > 0) {
            figures += tr(", %1 not recorded").arg(totals.framesNotRecorded);
        }
        figures_->setText(figures);
        return;
    }
    file_->setText(tr("Not recording"));
    figures_->clear();
}

}  // namespace tidewell
