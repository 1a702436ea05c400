// SPDX-License-Identifier: GPL-3.0-or-later
// The misbehaviours the simulator can put on, so that the console can be tried
// against a topside program that splits, stalls, floods, garbles or goes away.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tidewell::sim {

enum class Fault {
    BadMarker,
    Oversize,
    Huge,
    MaxSize,
    Garbage,
    SplitHeader,
    SplitPayload,
    StallMidFrame,
    CloseMidFrame,
    Reset,
    ZeroSize,
    Urgent,
    Silence,
    Flood,
    StopReading,
    Refuse,
    HangConnect,
};
inline constexpr std::size_t kFaultCount = 17;

// Faults of one group other than None exclude one another.
enum class FaultGroup { None, Content, Delivery, Output, Listener };

struct FaultInfo {
    Fault fault;
    const char* name;
    FaultGroup group;
    const char* paramName;  // nullptr: the fault takes no parameter
    int defaultParam;
    int minParam;
    int maxParam;
    const char* help;  // one line for --help
};

// Every fault, in the order --help lists them.
std::span<const FaultInfo> FaultTable();
const FaultInfo& InfoOf(Fault fault);
const FaultInfo* FindFault(std::string_view name);
const char* GroupHeading(FaultGroup group);

class FaultSet {
  public:
    // Takes "NAME" or "NAME:PARAM". Returns an error text, empty when accepted.
    std::string Add(std::string_view option);

    bool Has(Fault fault) const { return params_[Index(fault)].has_value(); }
    // The fault's parameter (its default when none was given); 0 when absent.
    int Param(Fault fault) const { return params_[Index(fault)].value_or(0); }
    bool Empty() const;
    void Remove(Fault fault) { params_[Index(fault)].reset(); }
    // This set with `over`'s faults put on: each replaces any of this set's
    // faults of its own group.
    FaultSet With(const FaultSet& over) const;
    // "split-header:200, urgent" for the log.
    std::string Describe() const;

  private:
    static std::size_t Index(Fault fault) { return static_cast<std::size_t>(fault); }
    std::array<std::optional<int>, kFaultCount> params_{};
};

}  // namespace tidewell::sim
