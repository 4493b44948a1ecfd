#pragma once
// The time-zone biases of the system's zone data, in minutes, with the sign
// of UTC = local time + bias.

#include <optional>

namespace platform {

struct TimeZoneBiases {
  int Bias = 0;          // the standard offset: -60 for one hour east of UTC
  int StandardBias = 0;  // added to Bias outside summer time
  int DaylightBias = 0;  // added to Bias in summer time: -60 for one hour ahead
};

// The biases of the zone that TZ (or the system) names, for one year: the
// zone's standard offset is its smaller offset of that year and its summer
// offset the larger one, so southern zones and zones whose summer time is
// the standard one come out as for a northern zone. A zone without summer
// time in that year has no daylight bias and the offset it has at the end
// of the year.
TimeZoneBiases TimeZoneBiasesForYear(int year);
// The override when one is set, otherwise the biases of the current year.
TimeZoneBiases CurrentTimeZoneBiases();
// Replaces the zone data for every later read; nullopt brings it back.
void SetTimeZoneBiasOverride(const std::optional<TimeZoneBiases>& biases);

}  // namespace platform
