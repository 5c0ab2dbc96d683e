// The site's limits on guessing, kept in the database so that they hold on
// every host that shares it and across restarts.
//
//   SITE_ATTEMPT   attempts per key in a window of a minute: the lobby's
//                  logins per client address, the admin password checks of
//                  the whole site
//   SITE_LOCKOUT   failed admin logins per client address: after the n-th
//                  failure the address waits 2^(n-1) seconds, at most
//                  kLongestLockout, before its next check
//
// A check and its record are one SiteWrite, so concurrent requests cannot
// all pass a check that only one of them should. Rows of ended windows and
// lock-outs go when a later attempt is counted. Times are UTC
// (host::UnixNow()). Database failures pass through unchanged.
#ifndef CORVALO_STORE_SITE_SITE_LIMITS_H_
#define CORVALO_STORE_SITE_SITE_LIMITS_H_

#include <cstdint>
#include <string_view>

#include "automation/date_time.h"
#include "db/connection.h"

namespace corvalo::store {

inline constexpr int64_t kAttemptWindowSeconds = 60;
inline constexpr int64_t kLongestLockout = 300;

// How an attempt fared; `wait_seconds` > 0 when refused: how long until the
// next one may pass.
struct Admission {
  bool admitted = true;
  int64_t wait_seconds = 0;
};

// Counts one attempt of the lobby's login from `address`, when fewer than
// `per_minute` were counted in its current window; refused otherwise (and
// not counted). `per_minute` 0 admits everything and counts nothing.
Admission CountLoginAttempt(db::Connection& connection, std::string_view address, int32_t per_minute,
                            automation::DateTime now);

enum class PasswordCheckOutcome {
  kAdmitted,   // check the password now; a failure is already recorded
  kLockedOut,  // the address failed recently and waits
  kTooMany,    // the site checked `per_minute` passwords this minute
};

struct PasswordCheck {
  PasswordCheckOutcome outcome = PasswordCheckOutcome::kAdmitted;
  int64_t wait_seconds = 0;
};

// Before an admin password is checked, in one SiteWrite: refused while
// `address` is locked out or the site-wide count of this minute reached
// `per_minute` (0: no site-wide ceiling); otherwise the check is counted and
// recorded as a failure of the address in advance, lock-out included, so a
// request racing this one finds the address locked. A right password then
// clears the failures (ClearPasswordFailures).
PasswordCheck TakePasswordCheck(db::Connection& connection, std::string_view address, int32_t per_minute,
                                automation::DateTime now);

// The address gave the right password: its failures are forgotten.
void ClearPasswordFailures(db::Connection& connection, std::string_view address);

}  // namespace corvalo::store

#endif  // CORVALO_STORE_SITE_SITE_LIMITS_H_
