#include "admin/active_user.h"

#include <optional>

#include "automation/error.h"
#include "host/time_zone.h"
#include "store/admin/admin_presence.h"

namespace corvalo::admin {

automation::DateTime ActiveUser::DateLastVisit() const {
  CheckLive();
  std::optional<automation::Variant> visit = store::ReadLastVisit(connect_string(), room_id_, stored_id());
  if (!visit) {
    automation::RaiseNumbered(1800, kErrors.source,
                              "The user (" + std::to_string(stored_id()) + ") has leaved the room");
  }
  // The date an absent DATE_LASTVISIT reads as.
  if (visit->IsNull()) return *automation::DateTime::FromCivil(1899, 12, 30);
  // Stored in UTC; read in the zone of this process (the site's, in `corvalo serve`).
  return host::LocalFromUtc(visit->ToDate());
}

std::optional<automation::DateTime> ActiveUser::LastVisitIfPresent() const {
  try {
    return DateLastVisit();
  } catch (const automation::AutomationError& e) {
    if (e.number() != automation::kObjectErrorBase + 1800) throw;
    return std::nullopt;
  }
}

void ActiveUser::AddMembers(Table& t) {
  RegisteredUser::AddMembers(t);
  t.ReadOnly("DateLastVisit", &ActiveUser::DateLastVisit);
}

}  // namespace corvalo::admin
