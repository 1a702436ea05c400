// SPDX-License-Identifier: GPL-3.0-or-later
// What one plot of the history window draws over its chart: the levels as
// lines broken where no report came, the words as spans for as long as they
// held, the spans without a link, the commands, the operator's marks and the
// time cursor. Everything is kept in time and value and placed when painted,
// so a new size or a moved cursor costs a paint and no re-reading; labels are
// placed then too, so they never cover each other.
#pragma once

#include <QColor>
#include <QGraphicsItem>

class QGraphicsLineItem;
#include <QRectF>
#include <QString>
#include <array>
#include <optional>
#include <vector>

#include "console/history/history_model.h"
#include "console/history/history_series.h"

namespace tidewell {

struct PlotContent {
    HistoryTime from = 0;
    HistoryTime to = 1;
    // The value range of each axis, indexed by HistoryAxis.
    std::array<std::pair<double, double>, 4> ranges{};

    struct Line {
        StatusSeries series;
        QColor colour;
        HistoryAxis axis;
        std::vector<std::vector<PlotPoint>> runs;  // one polyline each
    };
    std::vector<Line> lines;

    struct Band {
        StatusSeries series;
        QColor colour;
        QString name;  // "error": the label reads "error 2"
        std::vector<WordSpan> spans;
    };
    std::vector<Band> bands;

    std::vector<LinkDownSpan> down;

    enum class MarkKind : std::uint8_t { Command, Resend, Operator };
    struct Mark {
        HistoryTime time;
        MarkKind kind;
        QString label;  // drawn for re-sends and operator marks
    };
    std::vector<Mark> marks;
    // Operator marks are labelled in one plot only; the other draws their line.
    bool labelOperatorMarks = true;
};

class PlotLayer : public QGraphicsItem {
  public:
    explicit PlotLayer(QGraphicsItem* parent = nullptr);

    void SetContent(PlotContent content);
    const PlotContent& Content() const { return content_; }
    // The chart's plot area, in the parent's coordinates.
    void SetArea(const QRectF& area);
    const QRectF& Area() const { return area_; }
    void SetCursor(std::optional<HistoryTime> cursor);
    void SetShown(StatusSeries series, bool shown);
    bool Shown(StatusSeries series) const;
    void SetColours(const QColor& text, const QColor& down);

    double XOf(HistoryTime time) const;
    HistoryTime TimeAt(double x) const;
    double YOf(double value, HistoryAxis axis) const;
    // The marks drawn within `pixels` of x, by kind; and the word spans under x.
    std::vector<PlotContent::Mark> MarksNear(double x, double pixels) const;
    std::vector<std::pair<const PlotContent::Band*, WordSpan>> SpansAt(double x) const;
    // Where a band's spans are drawn, top to bottom.
    QRectF BandRect(std::size_t band) const;

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

  private:
    double LineHeight() const;
    void PlaceCursor();

    PlotContent content_;
    QRectF area_;
    std::optional<HistoryTime> cursor_;
    QGraphicsLineItem* cursorLine_ = nullptr;
    std::array<bool, 8> hidden_{};  // by StatusSeries
    QColor text_ = Qt::black;
    QColor down_ = QColor(0, 0, 0, 40);
};

}  // namespace tidewell
