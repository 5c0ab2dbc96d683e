// When a user present in a room counts as gone: the rule the synchronisation
// frame applies to report users and the leave action applies again before it
// removes one.
#ifndef CORVALO_CORE_TIMEOUT_RULE_H_
#define CORVALO_CORE_TIMEOUT_RULE_H_

#include <cstdint>

#include "automation/date_time.h"

namespace corvalo::core {

// True when the last visit plus `timeout_seconds` lies at least one second
// before `now`; an expiry of exactly `now` is no time-out yet.
inline bool HasTimedOut(automation::DateTime last_visit, int16_t timeout_seconds, automation::DateTime now) {
  return last_visit.AddSeconds(timeout_seconds).seconds() - now.seconds() < 0;
}

}  // namespace corvalo::core

#endif  // CORVALO_CORE_TIMEOUT_RULE_H_
