// The site's clock and zone: stamps are taken and stored in UTC, and shown in
// the zone of this process, which `corvalo serve` sets from its time_zone
// setting at start (the host's own zone when none is set).
//
// The C library does the zone arithmetic (the system's zone data, daylight
// saving included). The zone is the process's: set it once, before any
// thread starts, and read it from any thread.
#ifndef CORVALO_HOST_TIME_ZONE_H_
#define CORVALO_HOST_TIME_ZONE_H_

#include <string>
#include <string_view>

#include "automation/date_time.h"

namespace corvalo::host {

// The current time in UTC, to the second.
automation::DateTime UtcNow();

// The wall-clock time in this process's zone at the UTC time `utc`.
automation::DateTime LocalFromUtc(automation::DateTime utc);

// Whether `name` is a zone of the system's zone data ("Europe/Paris",
// "UTC"), looked up under TZDIR or /usr/share/zoneinfo as the C library
// does. Only names of letters, digits and "/_+-" count, not starting with
// "/", so a name never reaches a file outside that folder.
bool IsKnownTimeZone(std::string_view name);

// Makes `name` (a known zone) the zone of this process. Call it at the start
// of the program, while no other thread runs: it changes the environment.
void UseTimeZone(const std::string& name);

}  // namespace corvalo::host

#endif  // CORVALO_HOST_TIME_ZONE_H_
