/*
 * Throttles logins and admin password checks through rows in SITE_ATTEMPT and SITE_LOCKOUT,
 * deciding and recording inside one RunSiteWrite. Both paths share a counter that leaves the
 * commit to its caller, so a refusal returns without one. An admin check books its failure before
 * the password is tried, and the caller has to clear it after a right one.
 */
#include "store/site/site_limits.h"

#include <algorithm>
#include <string>

#include "db/recordset.h"
#include "store/site/site_write.h"

namespace corvalo::store {
namespace {

using automation::DateTime;
using automation::Variant;

// The one key of the site-wide count of admin password checks; addresses
// never contain a blank.
constexpr std::string_view kPasswordChecksKey = "admin password checks";

// Counts one attempt under `key` inside the caller's SiteWrite.
Admission CountAttempt(db::Connection& connection, std::string_view key, int32_t per_minute, DateTime now) {
  // Ended windows of every key go first, so a row found below is still running. A window is fixed
  // at its first attempt: started at 100, it is deleted from 160 on.
  connection.Execute("DELETE FROM SITE_ATTEMPT WHERE DATE_START <= ?",
                     {Variant(now.AddSeconds(-kAttemptWindowSeconds))});
  auto rows = connection.Query("SELECT DATE_START, ATTEMPTS FROM SITE_ATTEMPT WHERE ATTEMPT_KEY = ?", {Variant(key)});
  if (rows->Eof()) {
    rows.reset();
    connection.Execute("INSERT INTO SITE_ATTEMPT (ATTEMPT_KEY, DATE_START, ATTEMPTS) VALUES (?, ?, 1)",
                       {Variant(key), Variant(now)});
    return {};
  }
  const DateTime start = rows->Field(size_t{0}).ToDate();
  const int32_t attempts = rows->Field(size_t{1}).ToInt32();
  rows.reset();
  if (attempts >= per_minute) {
    // With a limit of 3 and a start at 100, a fourth attempt at 130 waits 100 + 60 - 130 = 30
    // seconds.
    return {false, std::max<int64_t>(1, start.seconds() + kAttemptWindowSeconds - now.seconds())};
  }
  connection.Execute("UPDATE SITE_ATTEMPT SET ATTEMPTS = ? WHERE ATTEMPT_KEY = ?",
                     {Variant(attempts + 1), Variant(key)});
  return {};
}

}  // namespace

Admission CountLoginAttempt(db::Connection& connection, std::string_view address, int32_t per_minute, DateTime now) {
  if (per_minute <= 0) return {};
  const std::string key = "login " + std::string(address);
  return RunSiteWrite(connection, SiteTables::kLimits, [&](SiteWrite& write) {
    const Admission admission = CountAttempt(connection, key, per_minute, now);
    if (admission.admitted) write.Commit();
    return admission;
  });
}

PasswordCheck TakePasswordCheck(db::Connection& connection, std::string_view address, int32_t per_minute,
                                DateTime now) {
  return RunSiteWrite(connection, SiteTables::kLimits, [&](SiteWrite& write) -> PasswordCheck {
    // A failure count outlives its lock-out by kLongestLockout seconds, so a new failure within
    // that time still lengthens the delay.
    connection.Execute("DELETE FROM SITE_LOCKOUT WHERE DATE_UNTIL < ?", {Variant(now.AddSeconds(-kLongestLockout))});
    auto rows = connection.Query("SELECT FAILURES, DATE_UNTIL FROM SITE_LOCKOUT WHERE ADDRESS = ?", {Variant(address)});
    const bool known = !rows->Eof();
    const int32_t failures = known ? rows->Field(size_t{0}).ToInt32() : 0;
    const DateTime until = known ? rows->Field(size_t{1}).ToDate() : DateTime();
    rows.reset();
    // The lock-out lasts through its last second.
    if (known && until >= now) {
      return {PasswordCheckOutcome::kLockedOut, until.seconds() - now.seconds() + 1};
    }
    // Tested after the lock-out, so a locked address uses up none of the site-wide count.
    if (per_minute > 0) {
      const Admission admission = CountAttempt(connection, kPasswordChecksKey, per_minute, now);
      if (!admission.admitted) return {PasswordCheckOutcome::kTooMany, admission.wait_seconds};
    }
    const int32_t count = std::min(failures + 1, 30);
    // Counts 1, 2 and 9 give 1, 2 and 256 seconds; from 10 on the shift stops at 512, which is cut
    // to 300.
    const int64_t delay = std::min<int64_t>(int64_t{1} << std::min(count - 1, 9), kLongestLockout);
    const Variant next_until(now.AddSeconds(delay));
    if (known) {
      connection.Execute("UPDATE SITE_LOCKOUT SET FAILURES = ?, DATE_UNTIL = ? WHERE ADDRESS = ?",
                         {Variant(count), next_until, Variant(address)});
    } else {
      connection.Execute("INSERT INTO SITE_LOCKOUT (ADDRESS, FAILURES, DATE_UNTIL) VALUES (?, ?, ?)",
                         {Variant(address), Variant(count), next_until});
    }
    write.Commit();
    return {};
  });
}

// Deleting the row also lifts the lock-out booked in advance; the next failure starts again at 1
// second.
void ClearPasswordFailures(db::Connection& connection, std::string_view address) {
  RunSiteWrite(connection, SiteTables::kLimits, [&](SiteWrite& write) {
    connection.Execute("DELETE FROM SITE_LOCKOUT WHERE ADDRESS = ?", {Variant(address)});
    write.Commit();
  });
}

}  // namespace corvalo::store
