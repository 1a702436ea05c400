// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/report_plan.h"

#include <algorithm>
#include <utility>

namespace tidewell::sim {

namespace {

// Turns a status report and the faults in force into a list of steps for a sender: bytes, pauses,
// a reset, a stall or a close. ShapeContent first decides which bytes the report holds, then
// PlanDelivery decides how they are cut and what follows them, so one fault of content and one of
// delivery can act on the same report. Within either stage the first fault that matches wins. Both
// write their notes into the shared plan.
constexpr std::uint32_t kOversizeSize = kMaxPayloadSize + 1;
constexpr std::uint32_t kHugeSize = 0xFFFFFFFFu;
constexpr std::size_t kSplitHeaderAt = 8;
// Out-of-band bytes carry no meaning; this one is easy to spot in a capture.
constexpr std::uint8_t kUrgentByte = 0x55;

// The bytes follow from count and seed alone, so a report with the same sequence number gets the
// same junk in another run. The count must be at least 1, as the first byte is overwritten below.
FrameBytes Junk(std::size_t count, std::uint32_t seed) {
    FrameBytes bytes(count);
    std::uint32_t state = seed * 2654435761u + 12345u;
    for (auto& byte : bytes) {
        state = state * 1103515245u + 12345u;
        // Taken from bit 16 up, because the low bits of such a generator repeat after a short
        // period.
        byte = static_cast<std::uint8_t>(state >> 16);
    }
    // Never a marker, so that a reader rejects the junk rather than waiting on it.
    bytes[0] = 0xA5;
    return bytes;
}

// Where a report is cut "in the middle of its payload": after the header and
// half of the payload, or in half when there is no payload to speak of.
std::size_t MidFrameCut(std::size_t length) {
    // A payload of 100 bytes is cut 50 bytes after the header; with one byte of payload or none,
    // the whole length is halved.
    if (length > kHeaderSize + 1) return kHeaderSize + (length - kHeaderSize) / 2;
    return length / 2;
}

std::string Bytes(std::size_t count) {
    return std::to_string(count) + " bytes";
}

void SplitAt(ReportPlan& plan, FrameBytes bytes, std::size_t cut, std::chrono::milliseconds pause,
             const char* fault) {
    // A cut at either end would leave an empty piece, so the frame goes out whole and the note
    // says so.
    if (cut == 0 || cut >= bytes.size()) {
        plan.faultNotes.push_back(std::string("fault ") + fault + ": " + Bytes(bytes.size()) +
                                  " too short to split, sent whole");
        plan.steps.push_back({StepKind::Bytes, std::move(bytes), {}});
        return;
    }
    plan.faultNotes.push_back(std::string("fault ") + fault + ": report sent as " + Bytes(cut) +
                              ", a pause of " + std::to_string(pause.count()) + " ms, then " +
                              Bytes(bytes.size() - cut));
    // The tail has to be copied before the resize below drops it.
    FrameBytes rest(bytes.begin() + static_cast<std::ptrdiff_t>(cut), bytes.end());
    bytes.resize(cut);
    plan.steps.push_back({StepKind::Bytes, std::move(bytes), {}});
    plan.steps.push_back({StepKind::Bytes, std::move(rest), pause});
}

// What the report holds; sets validFrame when the bytes are a good frame.
FrameBytes ShapeContent(const FaultSet& faults, FrameBytes frame, std::uint32_t sequence,
                        ReportPlan& plan) {
    if (faults.Has(Fault::Garbage)) {
        const auto count = static_cast<std::size_t>(faults.Param(Fault::Garbage));
        plan.faultNotes.push_back("fault garbage: " + Bytes(count) +
                                  " of junk instead of the report");
        return Junk(count, sequence);
    }
    if (faults.Has(Fault::MaxSize)) {
        // The words stay where they are; the payload is padded with zeros.
        frame.resize(kHeaderSize + kMaxPayloadSize, 0);
        // The announced size follows the padding, so the frame is still a good one; the oversize
        // and huge faults change this word alone and leave the length as it was.
        PutWord(frame, offsetof(SonarHeader, size), kMaxPayloadSize);
        plan.faultNotes.push_back("fault max-size: report with a payload of 50000 bytes");
        plan.validFrame = frame;
        return frame;
    }
    if (faults.Has(Fault::BadMarker)) {
        std::swap(frame[0], frame[1]);
        plan.faultNotes.push_back("fault bad-marker: report sent with marker bytes 16 01");
    } else if (faults.Has(Fault::Oversize)) {
        PutWord(frame, offsetof(SonarHeader, size), kOversizeSize);
        plan.faultNotes.push_back("fault oversize: report header announces 50001 bytes");
    } else if (faults.Has(Fault::Huge)) {
        PutWord(frame, offsetof(SonarHeader, size), kHugeSize);
        plan.faultNotes.push_back("fault huge: report header announces 0xFFFFFFFF bytes");
    } else {
        plan.validFrame = frame;
    }
    return frame;
}

void PlanDelivery(const FaultSet& faults, FrameBytes bytes, ReportPlan& plan) {
    if (faults.Has(Fault::Reset)) {
        // ShapeContent may have stored a good frame here, but with a reset no frame goes out.
        plan.validFrame.clear();
        plan.faultNotes.push_back("fault reset: connection reset instead of the report");
        plan.steps.push_back({StepKind::Reset, {}, {}});
    } else if (faults.Has(Fault::SplitHeader)) {
        const std::chrono::milliseconds pause{faults.Param(Fault::SplitHeader)};
        // From 16 bytes up the cut is at 8; a frame of 10 bytes is halved into 5 and 5.
        const std::size_t cut = std::min(kSplitHeaderAt, bytes.size() / 2);
        SplitAt(plan, std::move(bytes), cut, pause, "split-header");
    } else if (faults.Has(Fault::SplitPayload)) {
        const std::chrono::milliseconds pause{faults.Param(Fault::SplitPayload)};
        const std::size_t cut = MidFrameCut(bytes.size());
        SplitAt(plan, std::move(bytes), cut, pause, "split-payload");
    } else if (faults.Has(Fault::StallMidFrame)) {
        bytes.resize(std::min(bytes.size(), kHeaderSize));
        plan.faultNotes.push_back("fault stall-mid-frame: " + Bytes(bytes.size()) +
                                  " of the report, then nothing more on this connection");
        plan.steps.push_back({StepKind::Bytes, std::move(bytes), {}});
        plan.steps.push_back({StepKind::Stall, {}, {}});
    } else if (faults.Has(Fault::CloseMidFrame)) {
        const std::size_t total = bytes.size();
        bytes.resize(MidFrameCut(total));
        plan.faultNotes.push_back("fault close-mid-frame: " + Bytes(bytes.size()) + " of " +
                                  std::to_string(total) + ", then the connection is closed");
        plan.steps.push_back({StepKind::Bytes, std::move(bytes), {}});
        plan.steps.push_back({StepKind::Close, {}, {}});
    } else {
        plan.steps.push_back({StepKind::Bytes, std::move(bytes), {}});
    }
}

}  // namespace

ReportPlan PlanReport(const FaultSet& faults, const StatusReport& sample, std::uint32_t sequence) {
    return PlanReport(faults, BuildStatusReport(sample), sequence);
}

ReportPlan PlanReport(const FaultSet& faults, FrameBytes report, std::uint32_t sequence) {
    ReportPlan plan;
    // This test and the next do not exclude each other: with both faults the urgent byte goes
    // first, then the empty frame, then the report.
    if (faults.Has(Fault::Urgent)) {
        plan.faultNotes.push_back("fault urgent: one out-of-band byte before the report");
        plan.steps.push_back({StepKind::Urgent, FrameBytes{kUrgentByte}, {}});
    }
    if (faults.Has(Fault::ZeroSize)) {
        FrameBytes empty(kHeaderSize);
        PutHeader(empty, HeaderFor(kStatusReportType, 0));
        plan.faultNotes.push_back("fault zero-size: a frame of size 0 before the report");
        plan.steps.push_back({StepKind::Bytes, std::move(empty), {}});
    }
    // ShapeContent is an argument, so it has finished before PlanDelivery starts: its notes come
    // first, and a reset can clear the validFrame it set.
    PlanDelivery(faults, ShapeContent(faults, std::move(report), sequence, plan), plan);
    return plan;
}

}  // namespace tidewell::sim
