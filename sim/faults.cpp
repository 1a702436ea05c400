// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/faults.h"

#include <charconv>

namespace tidewell::sim {

namespace {

using G = FaultGroup;

// clang-format off
constexpr FaultInfo kFaults[] = {
    {Fault::BadMarker,     "bad-marker",      G::Content,  nullptr, 0, 0, 0,
     "the report's marker bytes swapped (16 01)"},
    {Fault::Oversize,      "oversize",        G::Content,  nullptr, 0, 0, 0,
     "the report's header announces 50001 payload bytes"},
    {Fault::Huge,          "huge",            G::Content,  nullptr, 0, 0, 0,
     "the report's header announces 0xFFFFFFFF payload bytes"},
    {Fault::MaxSize,       "max-size",        G::Content,  nullptr, 0, 0, 0,
     "a report with the full 50000-byte payload, status words first"},
    {Fault::Garbage,       "garbage",         G::Content,  "N",   64, 1, 65536,
     "N bytes of junk instead of the report (default 64)"},
    {Fault::SplitHeader,   "split-header",    G::Delivery, "MS", 200, 0, 60000,
     "the first 8 bytes, a pause of MS ms (default 200), then the rest"},
    {Fault::SplitPayload,  "split-payload",   G::Delivery, "MS", 200, 0, 60000,
     "header and half the payload, a pause of MS ms (default 200), the rest"},
    {Fault::StallMidFrame, "stall-mid-frame", G::Delivery, nullptr, 0, 0, 0,
     "the header only, then nothing more; the connection stays open"},
    {Fault::CloseMidFrame, "close-mid-frame", G::Delivery, nullptr, 0, 0, 0,
     "header and half the payload, then the connection is closed"},
    {Fault::Reset,         "reset",           G::Delivery, nullptr, 0, 0, 0,
     "no report: the connection is reset (abortive close)"},
    {Fault::ZeroSize,      "zero-size",       G::None,     nullptr, 0, 0, 0,
     "a frame of size 0 before each report"},
    {Fault::Urgent,        "urgent",          G::None,     nullptr, 0, 0, 0,
     "one out-of-band (urgent) byte before each report"},
    {Fault::StopReading,   "stop-reading",    G::None,     "MS", 1000, 0, 60000,
     "never read the console; send a report every MS ms unasked (default 1000)"},
    {Fault::Silence,       "silence",         G::Output,   nullptr, 0, 0, 0,
     "accept and read, but never send anything"},
    {Fault::Flood,         "flood",           G::Output,   nullptr, 0, 0, 0,
     "status reports without pause, as fast as the socket takes them"},
    {Fault::Refuse,        "refuse",          G::Listener, "MS", 3000, 0, 600000,
     "no listener for MS ms (default 3000) at start and after each connection"},
    {Fault::HangConnect,   "hang-connect",    G::Listener, "MS", 0, 0, 3600000,
     "never accept, backlog full: connects hang (MS ms; default 0: for good)"},
};
// clang-format on
static_assert(std::size(kFaults) == kFaultCount);

// Accepts only a whole decimal number that fits an int: "200ms" fails because characters are left
// over, as do a leading space or plus sign. `value` may have been changed even when the result is
// false, so it must not be used then.
bool ParseParam(std::string_view text, int& value) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end;
}

}  // namespace

// The table lives as long as the program, so the span and pointers to its rows may be kept.
std::span<const FaultInfo> FaultTable() {
    return kFaults;
}

// Searches by fault, so the rows need not follow the order of the enumeration. The assertion on
// the table checks only the number of rows; a row given twice would hide a missing one.
const FaultInfo& InfoOf(Fault fault) {
    for (const FaultInfo& info : kFaults) {
        if (info.fault == fault) return info;
    }
    return kFaults[0];  // unreachable: every fault has a row
}

// The match is exact, case included, and a parameter must already be cut off: "garbage" is found,
// "garbage:64" is not. Null means there is no such fault.
const FaultInfo* FindFault(std::string_view name) {
    for (const FaultInfo& info : kFaults) {
        if (name == info.name) return &info;
    }
    return nullptr;
}

// None leaves the switch and shares the last return, so every value gets a heading.
const char* GroupHeading(FaultGroup group) {
    switch (group) {
        case G::Content:
            return "What each status report holds (at most one):";
        case G::Delivery:
            return "How each status report goes out (at most one):";
        case G::Output:
            return "What a connection carries (at most one):";
        case G::Listener:
            return "How connections are taken (at most one):";
        case G::None:
            break;
    }
    return "May be added to any of the others:";
}

// Returns an empty string on success and otherwise the message to show. The set is written only at
// the very end, so a refused option leaves it as it was.
std::string FaultSet::Add(std::string_view option) {
    const std::size_t colon = option.find(':');
    // Without a colon the position is npos, and substr then takes the whole option as the name.
    const std::string_view name = option.substr(0, colon);
    const FaultInfo* info = FindFault(name);
    if (info == nullptr) return "unknown fault '" + std::string(name) + "'";

    // Stands unless the option brings its own: "split-header" means 200, "split-header:500" means
    // 500.
    int param = info->defaultParam;
    if (colon != std::string_view::npos) {
        const std::string_view text = option.substr(colon + 1);
        if (info->paramName == nullptr) {
            return "fault '" + std::string(name) + "' takes no parameter";
        }
        // A colon with nothing after it is an error and does not fall back to the default. For
        // split-header, 60000 is still taken and 60001 is refused.
        if (!ParseParam(text, param) || param < info->minParam || param > info->maxParam) {
            return "fault '" + std::string(name) + "' wants " + info->paramName + " from " +
                   std::to_string(info->minParam) + " to " + std::to_string(info->maxParam) +
                   ", not '" + std::string(text) + "'";
        }
    }

    // Refused even when the parameter differs; replacing a value is the work of With.
    if (Has(info->fault)) return "fault '" + std::string(name) + "' given twice";
    // silence and flood share a group and exclude each other, while zero-size and urgent, in no
    // group, go with anything.
    if (info->group != G::None) {
        for (const FaultInfo& other : kFaults) {
            if (other.fault != info->fault && other.group == info->group && Has(other.fault)) {
                return "faults '" + std::string(other.name) + "' and '" + info->name +
                       "' cannot be combined";
            }
        }
    }
    // This assignment alone puts the fault in the set, so it is made for faults without a
    // parameter too, with the default from their row.
    params_[Index(info->fault)] = param;
    return {};
}

// Where Add refuses a conflict, this lets `over` win: flood and urgent with silence laid over them
// become urgent and silence. Both operands stay unchanged.
FaultSet FaultSet::With(const FaultSet& over) const {
    FaultSet result = *this;
    for (const FaultInfo& info : kFaults) {
        if (!over.Has(info.fault)) continue;
        if (info.group != G::None) {
            for (const FaultInfo& other : kFaults) {
                // This also removes the fault itself if it was there, so the new parameter has to
                // be stored after the loop.
                if (other.group == info.group) result.Remove(other.fault);
            }
        }
        result.params_[Index(info.fault)] = over.Param(info.fault);
    }
    return result;
}

bool FaultSet::Empty() const {
    for (const auto& param : params_) {
        if (param) return false;
    }
    return true;
}

// Lists faults in table order, whatever order they were added in, so equal sets give equal text;
// ConsoleConnection::SetFaults compares sets that way. Parameters are shown even at their default,
// as in "garbage:64, urgent".
std::string FaultSet::Describe() const {
    std::string text;
    for (const FaultInfo& info : kFaults) {
        if (!Has(info.fault)) continue;
        if (!text.empty()) text += ", ";
        text += info.name;
        if (info.paramName != nullptr) text += ":" + std::to_string(Param(info.fault));
    }
    return text.empty() ? "none" : text;
}

}  // namespace tidewell::sim
