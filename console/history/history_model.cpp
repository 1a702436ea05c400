// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/history/history_model.h"

#include <algorithm>
#include <limits>

namespace tidewell {
namespace {

// What one entry costs beyond its own record: a heap block's header and rounding.
constexpr std::size_t kHeapOverhead = 16;

constexpr const char* kEventTexts[] = {
    "connected",    "dropped: nothing received", "dropped by the topside program or an error",
    "reconnecting", "address applied",
};

// Keeps a list sorted when a caller's clock steps back.
template <typename List>
HistoryTime InOrder(const List& list, HistoryTime time) {
    return list.empty() ? time : std::max(time, list.back().time);
}

template <typename List>
auto FirstAtOrAfter(const List& list, HistoryTime time) {
    return std::partition_point(list.begin(), list.end(),
                                [time](const auto& entry) { return entry.time < time; });
}

double ValueOf(const StatusSample& s, StatusSeries series) {
    switch (series) {
        case StatusSeries::Power:
            return s.power;
        case StatusSeries::Ambient:
            return s.ambient;
        case StatusSeries::Bottle:
            return s.bottle;
        case StatusSeries::Overflow:
            return s.overflow;
        case StatusSeries::Error:
            return s.error;
        case StatusSeries::ActivityRate:
            break;
    }
    return 0;
}

}  // namespace

StatusSample SampleFromFrame(HistoryTime time, std::span<const std::uint8_t> frame) {
    const std::span<const std::uint8_t> payload =
        frame.size() > kHeaderSize ? frame.subspan(kHeaderSize) : std::span<const std::uint8_t>();
    const auto word = [&](std::size_t offset) {
        return static_cast<std::int32_t>(ReadWord(payload, offset));
    };
    StatusSample sample;
    sample.time = time;
    sample.power = word(kReportPowerAt);
    sample.ambient = word(kReportAmbientAt);
    sample.bottle = word(kReportBottleAt);
    sample.overflow = word(kReportOverflowAt);
    sample.error = word(kReportErrorAt);
    sample.activity = ReadWord(payload, kReportActivityAt);
    return sample;
}

const char* LinkEventText(LinkEventKind kind) {
    return kEventTexts[static_cast<std::size_t>(kind)];
}

void StatusHistory::AddStatus(const StatusSample& sample) {
    if (samples_.size() == kSampleCapacity) {
        samples_.pop_front();
        ++droppedSamples_;
    }
    const HistoryTime time = InOrder(samples_, sample.time);
    samples_.push_back(sample);
    samples_.back().time = time;
    ++revision_;
}

void StatusHistory::AddLinkEvent(HistoryTime time, LinkEventKind kind, std::string detail) {
    if (events_.size() == kEventCapacity) events_.pop_front();
    events_.push_back({InOrder(events_, time), kind, std::move(detail)});
    if (kind == LinkEventKind::Connected) {
        linkGood_ = true;
        consoleEndedLink_ = false;
    } else {
        consoleEndedLink_ = true;
    }
    ++revision_;
}

void StatusHistory::ObserveLink(HistoryTime time, bool good) {
    if (good == linkGood_) return;
    if (good) {
        AddLinkEvent(time, LinkEventKind::Connected);
        return;
    }
    linkGood_ = false;
    if (!consoleEndedLink_) AddLinkEvent(time, LinkEventKind::PeerDrop);
}

void StatusHistory::AddCommand(HistoryTime time, std::span<const std::uint8_t> frame) {
    const std::size_t cost = sizeof(SentCommand) + frame.size() + kHeapOverhead;
    if (cost > kCommandBytes) return;  // never from this console; kept out of the bound
    while (!commands_.empty() && commandBytes_ + cost > kCommandBytes) {
        commandBytes_ -= sizeof(SentCommand) + commands_.front().frame.size() + kHeapOverhead;
        commands_.pop_front();
        ++droppedCommands_;
    }
    commands_.push_back({InOrder(commands_, time), FrameBytes(frame.begin(), frame.end())});
    commandBytes_ += cost;
    ++revision_;
}

std::size_t StatusHistory::ApproximateBytes() const {
    std::size_t eventBytes = 0;
    for (const LinkEvent& event : events_) {
        eventBytes += sizeof(LinkEvent) + event.detail.capacity() + 1;
    }
    return samples_.size() * sizeof(StatusSample) + eventBytes + commandBytes_;
}

std::optional<HistoryTime> StatusHistory::FirstTime() const {
    std::optional<HistoryTime> first;
    const auto consider = [&](const auto& list) {
        if (!list.empty() && (!first || list.front().time < *first)) first = list.front().time;
    };
    consider(samples_);
    consider(events_);
    consider(commands_);
    return first;
}

std::optional<HistoryTime> StatusHistory::LastTime() const {
    std::optional<HistoryTime> last;
    const auto consider = [&](const auto& list) {
        if (!list.empty() && (!last || list.back().time > *last)) last = list.back().time;
    };
    consider(samples_);
    consider(events_);
    consider(commands_);
    return last;
}

std::optional<double> ActivityRate(const StatusSample& before, const StatusSample& after) {
    const HistoryTime elapsed = after.time - before.time;
    if (elapsed <= 0) return std::nullopt;
    // Unsigned subtraction is modulo 2^32, so a wrap past the top counts on.
    const std::uint32_t counted = after.activity - before.activity;
    if (counted > std::numeric_limits<std::uint32_t>::max() / 2) return std::nullopt;
    return static_cast<double>(counted) * 1000.0 / static_cast<double>(elapsed);
}

std::vector<PlotPoint> StatusHistory::Series(StatusSeries series, HistoryTime from,
                                             HistoryTime to) const {
    std::vector<PlotPoint> points;
    if (samples_.empty() || to < from) return points;
    auto first = FirstAtOrAfter(samples_, from);
    auto last = FirstAtOrAfter(samples_, to + 1);
    // One more on each side, and one more before for the first rate.
    const auto begin = samples_.begin();
    first = std::prev(first, std::min<std::ptrdiff_t>(first - begin, 2));
    if (last != samples_.end()) ++last;
    points.reserve(static_cast<std::size_t>(last - first));
    for (auto it = first; it != last; ++it) {
        if (series != StatusSeries::ActivityRate) {
            points.push_back({it->time, ValueOf(*it, series)});
        } else if (it != begin) {
            if (const auto rate = ActivityRate(*std::prev(it), *it)) {
                points.push_back({it->time, *rate});
            }
        }
    }
    return points;
}

std::vector<LinkDownSpan> StatusHistory::DownSpans(HistoryTime from, HistoryTime to) const {
    std::vector<LinkDownSpan> spans;
    const std::optional<HistoryTime> first = FirstTime();
    if (!first) return spans;
    // Until the first connection the console had none.
    bool down = true;
    HistoryTime downSince = *first;
    for (const LinkEvent& event : events_) {
        if (event.kind == LinkEventKind::Connected) {
            if (down && downSince < event.time && event.time >= from && downSince <= to) {
                spans.push_back({downSince, event.time});
            }
            down = false;
        } else if (!down) {
            down = true;
            downSince = event.time;
        }
    }
    if (down && downSince <= to) spans.push_back({downSince, std::nullopt});
    return spans;
}

const StatusSample* StatusHistory::SampleAt(HistoryTime time) const {
    auto after = FirstAtOrAfter(samples_, time + 1);
    if (after == samples_.begin()) return nullptr;
    return &*std::prev(after);
}

std::optional<double> StatusHistory::ActivityRateAt(HistoryTime time) const {
    const auto after = FirstAtOrAfter(samples_, time + 1);
    if (after - samples_.begin() < 2) return std::nullopt;
    return ActivityRate(*std::prev(after, 2), *std::prev(after));
}

std::vector<PlotPoint> DecimateMinMax(std::span<const PlotPoint> points, HistoryTime from,
                                      HistoryTime to, std::size_t buckets) {
    if (buckets == 0 || to <= from || points.size() <= 2 * buckets + 2) {
        return {points.begin(), points.end()};
    }
    std::vector<PlotPoint> kept;
    kept.reserve(2 * buckets + 2);
    const double width = static_cast<double>(to - from) / static_cast<double>(buckets);
    std::size_t i = 0;
    for (; i < points.size() && points[i].time < from; ++i) kept.push_back(points[i]);
    while (i < points.size() && points[i].time <= to) {
        const auto bucket =
            std::min(buckets - 1,
                     static_cast<std::size_t>(static_cast<double>(points[i].time - from) / width));
        std::size_t least = i;
        std::size_t greatest = i;
        for (++i; i < points.size() && points[i].time <= to; ++i) {
            const auto next = std::min(
                buckets - 1,
                static_cast<std::size_t>(static_cast<double>(points[i].time - from) / width));
            if (next != bucket) break;
            if (points[i].value < points[least].value) least = i;
            if (points[i].value > points[greatest].value) greatest = i;
        }
        kept.push_back(points[std::min(least, greatest)]);
        if (least != greatest) kept.push_back(points[std::max(least, greatest)]);
    }
    for (; i < points.size(); ++i) kept.push_back(points[i]);
    return kept;
}

}  // namespace tidewell
