// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/history/history_plot_layer.h"

#include <QFontMetricsF>
#include <QGraphicsLineItem>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QStyleOptionGraphicsItem>
#include <algorithm>
#include <cmath>

namespace tidewell {
namespace {

// Marks closer than this many pixels are drawn as one.
constexpr double kMarkPixels = 6;
constexpr double kLabelGap = 6;
constexpr double kCommandSize = 5;
constexpr int kLabelLines = 2;  // a label that fits neither line is left to the readout

// Places labels left to right on a few lines, never over each other: each
// starts at its wish or after the last label on its line, if that is still
// before `latest`.
class LabelRows {
  public:
    explicit LabelRows(int lines) : ends_(static_cast<std::size_t>(lines), -1e300) {}
    // Whether a label of any width could start on a line by `latest`: where
    // none can, its text need not be measured.
    bool Free(double wish, double latest) const {
        return std::any_of(ends_.begin(), ends_.end(),
                           [&](double end) { return std::max(wish, end + kLabelGap) <= latest; });
    }
    // The line and x it goes on, or none.
    std::optional<std::pair<int, double>> Place(double wish, double latest, double width,
                                                double right) {
        for (std::size_t line = 0; line < ends_.size(); ++line) {
            const double x = std::max(wish, ends_[line] + kLabelGap);
            if (x > latest || x + width > right) continue;
            ends_[line] = x + width;
            return std::pair{static_cast<int>(line), x};
        }
        return std::nullopt;
    }

  private:
    std::vector<double> ends_;
};

// The whole pixels from left to right and top to bottom, at least one wide.
QRect Pixels(double left, double top, double right, double bottom) {
    const auto x = static_cast<int>(std::lround(left));
    const auto y = static_cast<int>(std::lround(top));
    const int width = std::max(1, static_cast<int>(std::lround(right)) - x);
    return {x, y, width, static_cast<int>(std::lround(bottom)) - y};
}

// A line with a point or more for every pixel, drawn as what its line two
// pixels wide covers: in each pixel's column, from the least to the greatest
// value there, joined to where the column before left off. Filled in whole
// pixels this is a fill a column, where stroking the zigzag of a slice's
// extremes cost the raster engine many times that, and threads of its own.
// The pen is the line's; where points lie more than a column apart, they are
// joined by a line.
void DrawDense(QPainter* painter, const QPolygonF& points, const QColor& colour) {
    std::optional<int> column;
    double low = 0, high = 0;
    QPointF last;
    const auto fill = [&] {
        if (column) painter->fillRect(Pixels(*column - 1, low - 1, *column + 1, high + 1), colour);
    };
    painter->setRenderHint(QPainter::Antialiasing, false);
    for (const QPointF& p : points) {
        const auto x = static_cast<int>(std::lround(p.x()));
        if (!column || x != *column) {
            fill();
            const bool joined = column && x == *column + 1;
            if (column && !joined) {
                painter->setRenderHint(QPainter::Antialiasing, true);
                painter->drawLine(last, p);
                painter->setRenderHint(QPainter::Antialiasing, false);
            }
            low = high = joined ? last.y() : p.y();
            column = x;
        }
        low = std::min(low, p.y());
        high = std::max(high, p.y());
        last = p;
    }
    fill();
    painter->setRenderHint(QPainter::Antialiasing, true);
}

}  // namespace

PlotLayer::PlotLayer(QGraphicsItem* parent) : QGraphicsItem(parent) {
    setZValue(10);
    setAcceptedMouseButtons(Qt::NoButton);
    // The data is drawn once per change and kept as a picture; the cursor is an
    // item of its own above it, so moving it costs a line and no data.
    setCacheMode(QGraphicsItem::DeviceCoordinateCache);
    cursorLine_ = new QGraphicsLineItem(this);
    cursorLine_->setVisible(false);
}

void PlotLayer::SetContent(PlotContent content) {
    content_ = std::move(content);
    update();
    PlaceCursor();
}

void PlotLayer::SetArea(const QRectF& area) {
    if (area == area_) return;
    prepareGeometryChange();
    area_ = area;
    PlaceCursor();
}

void PlotLayer::SetCursor(std::optional<HistoryTime> cursor) {
    cursor_ = cursor;
    PlaceCursor();
}

void PlotLayer::PlaceCursor() {
    const bool shown =
        cursor_ && *cursor_ >= content_.from && *cursor_ <= content_.to && area_.width() > 0;
    cursorLine_->setVisible(shown);
    if (!shown) return;
    const double x = std::round(XOf(*cursor_));
    cursorLine_->setPen(QPen(text_, 1));
    cursorLine_->setLine(x, area_.top(), x, area_.bottom());
}

void PlotLayer::SetShown(StatusSeries series, bool shown) {
    hidden_[static_cast<std::size_t>(series)] = !shown;
    update();
}

bool PlotLayer::Shown(StatusSeries series) const {
    return !hidden_[static_cast<std::size_t>(series)];
}

void PlotLayer::SetColours(const QColor& text, const QColor& down) {
    text_ = text;
    down_ = down;
    update();
    PlaceCursor();
}

double PlotLayer::XOf(HistoryTime time) const {
    const double span = std::max<double>(1, static_cast<double>(content_.to - content_.from));
    return area_.left() + static_cast<double>(time - content_.from) / span * area_.width();
}

HistoryTime PlotLayer::TimeAt(double x) const {
    const double span = static_cast<double>(content_.to - content_.from);
    const double share = area_.width() > 0 ? (x - area_.left()) / area_.width() : 0;
    return content_.from + static_cast<HistoryTime>(std::llround(share * span));
}

double PlotLayer::YOf(double value, HistoryAxis axis) const {
    const auto [low, high] = content_.ranges[static_cast<std::size_t>(axis)];
    const double share = high > low ? (value - low) / (high - low) : 0.5;
    return area_.bottom() - share * area_.height();
}

double PlotLayer::LineHeight() const {
    return QFontMetricsF(QFont()).height() + 2;
}

QRectF PlotLayer::BandRect(std::size_t band) const {
    const double height = kLabelLines * LineHeight();
    return {area_.left(), area_.top() + 2 + static_cast<double>(band) * (height + 2), area_.width(),
            height};
}

std::vector<PlotContent::Mark> PlotLayer::MarksNear(double x, double pixels) const {
    std::vector<PlotContent::Mark> near;
    for (const PlotContent::Mark& mark : content_.marks) {
        if (std::abs(XOf(mark.time) - x) <= pixels) near.push_back(mark);
    }
    return near;
}

std::vector<std::pair<const PlotContent::Band*, WordSpan>> PlotLayer::SpansAt(double x) const {
    std::vector<std::pair<const PlotContent::Band*, WordSpan>> found;
    for (const PlotContent::Band& band : content_.bands) {
        if (!Shown(band.series)) continue;
        for (const WordSpan& span : band.spans) {
            // A span is at least a mark wide, as drawn.
            if (x >= XOf(span.start) - 1 && x <= std::max(XOf(span.end), XOf(span.start) + 3)) {
                found.push_back({&band, span});
            }
        }
    }
    return found;
}

QRectF PlotLayer::boundingRect() const {
    return area_.adjusted(-1, -1, 1, 1);
}

void PlotLayer::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
    if (area_.width() <= 0 || area_.height() <= 0) return;
    painter->save();
    painter->setClipRect(area_);
    const QFontMetricsF metrics(painter->font());
    const double lineHeight = LineHeight();
    // Spans are filled in whole pixels: an antialiased fill at a fractional x
    // takes three spans a row, and the raster engine hands fills of many spans
    // to other threads, which on a busy machine costs more than the fill.
    painter->setRenderHint(QPainter::Antialiasing, false);

    for (const LinkDownSpan& gap : content_.down) {
        const double left = std::max(area_.left(), XOf(gap.start));
        const double right = std::min(area_.right(), XOf(gap.end.value_or(content_.to)));
        painter->fillRect(Pixels(left, area_.top(), std::max(left + 1, right), area_.bottom()),
                          down_);
    }

    painter->setRenderHint(QPainter::Antialiasing, true);
    for (const PlotContent::Line& line : content_.lines) {
        if (!Shown(line.series)) continue;
        QPen pen(line.colour);
        pen.setWidthF(2);
        painter->setPen(pen);
        for (const std::vector<PlotPoint>& run : line.runs) {
            QPolygonF polyline;
            polyline.reserve(static_cast<qsizetype>(run.size()));
            for (const PlotPoint& p : run)
                polyline << QPointF(XOf(p.time), YOf(p.value, line.axis));
            if (polyline.size() == 1) {
                painter->drawPoint(polyline.front());
            } else if (static_cast<double>(polyline.size()) >=
                       polyline.back().x() - polyline.front().x()) {
                DrawDense(painter, polyline, line.colour);
            } else {
                painter->drawPolyline(polyline);
            }
        }
    }

    painter->setRenderHint(QPainter::Antialiasing, false);
    // Words: a span for as long as each value held, labelled once where there is room.
    for (std::size_t b = 0; b < content_.bands.size(); ++b) {
        const PlotContent::Band& band = content_.bands[b];
        if (!Shown(band.series)) continue;
        const QRectF rect = BandRect(b);
        QColor fill = band.colour;
        fill.setAlpha(90);
        LabelRows rows(kLabelLines);
        for (const WordSpan& span : band.spans) {
            const double left = XOf(span.start);
            const double right = std::max(XOf(span.end), left + 3);
            if (right < area_.left() || left > area_.right()) continue;
            painter->fillRect(Pixels(left, rect.top(), right, rect.bottom()), fill);
            painter->fillRect(Pixels(left, rect.top(), left + 2, rect.bottom()), band.colour);
            const double wish = std::max(left, area_.left()) + 4;
            const double latest = std::max(wish, right);
            if (!rows.Free(wish, latest)) continue;
            const QString label = QStringLiteral("%1 %2").arg(band.name).arg(span.value);
            const double width = metrics.horizontalAdvance(label);
            if (const auto place = rows.Place(wish, latest, width, area_.right())) {
                painter->setPen(text_);
                painter->drawText(
                    QPointF(place->second, rect.top() + (place->first + 1) * lineHeight - 4),
                    label);
            }
        }
    }

    painter->setRenderHint(QPainter::Antialiasing, true);
    // Commands along the foot; a re-send after a reconnect as one labelled square.
    double lastCommand = -1e300;
    LabelRows footRows(1);
    LabelRows topRows(kLabelLines);
    for (const PlotContent::Mark& mark : content_.marks) {
        const double x = XOf(mark.time);
        if (x < area_.left() - kMarkPixels || x > area_.right() + kMarkPixels) continue;
        const double foot = area_.bottom() - kCommandSize - 2;
        switch (mark.kind) {
            case PlotContent::MarkKind::Command: {
                if (x - lastCommand < kMarkPixels) break;
                lastCommand = x;
                QPolygonF diamond;
                diamond << QPointF(x, foot - kCommandSize) << QPointF(x + kCommandSize, foot)
                        << QPointF(x, foot + kCommandSize) << QPointF(x - kCommandSize, foot);
                painter->setPen(Qt::NoPen);
                painter->setBrush(text_);
                painter->drawPolygon(diamond);
                break;
            }
            case PlotContent::MarkKind::Resend: {
                painter->setPen(QPen(text_, 1, Qt::DotLine));
                painter->drawLine(QPointF(x, area_.top()), QPointF(x, area_.bottom()));
                painter->setPen(Qt::NoPen);
                painter->setBrush(text_);
                painter->drawRect(QRectF(x - kCommandSize, foot - kCommandSize, 2 * kCommandSize,
                                         2 * kCommandSize));
                const double width = metrics.horizontalAdvance(mark.label);
                if (const auto place = footRows.Place(x + kCommandSize + 3, x + kCommandSize + 3,
                                                      width, area_.right())) {
                    painter->setPen(text_);
                    painter->drawText(QPointF(place->second, foot - kCommandSize - 3), mark.label);
                }
                break;
            }
            case PlotContent::MarkKind::Operator: {
                QPen pen(text_, 1.5, Qt::DashLine);
                painter->setPen(pen);
                painter->drawLine(QPointF(x, area_.top()), QPointF(x, area_.bottom()));
                if (!content_.labelOperatorMarks) break;
                const double width = metrics.horizontalAdvance(mark.label);
                if (const auto place = topRows.Place(x + 3, x + 3, width, area_.right())) {
                    painter->setPen(text_);
                    painter->drawText(
                        QPointF(place->second, area_.top() + (place->first + 1) * lineHeight - 4),
                        mark.label);
                }
                break;
            }
        }
    }

    painter->restore();
}

}  // namespace tidewell
