// SPDX-License-Identifier: GPL-3.0-or-later
// A small panel that shows the session record as it runs: its file, elapsed
// time, size, frames recorded, frames not recorded (a warning when there are
// any) and the free space left on its disk; once stopped, the file, its
// duration and its totals. It reads what the record keeps and never touches
// the file. The Status History window shows it.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>

class QLabel;
class QTimer;

namespace tidewell {

class SessionRecord;

// "01:02:03" for a duration in microseconds.
QString RecordDurationText(std::int64_t durationUs);
// "1.4 MB", "512 bytes".
QString RecordSizeText(std::uint64_t bytes);

class SessionRecordPanel : public QWidget {
    Q_OBJECT
  public:
    // `record` outlives the panel.
    explicit SessionRecordPanel(const SessionRecord& record, QWidget* parent = nullptr);

    // Shows what the record holds now; the panel does so every second.
    void Refresh();

  private:
    const SessionRecord& record_;
    QLabel* file_ = nullptr;
    QLabel* figures_ = nullptr;
    QLabel* notRecorded_ = nullptr;
    QTimer* refresh_ = nullptr;
};

}  // namespace tidewell
