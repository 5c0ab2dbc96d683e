// The sign-in links of the host site that were used (/login/handoff): a
// link signs in once. Its signature is kept, on every host alike (the
// database), until the link expires; the expired ones go at the next use.
#ifndef CORVALO_STORE_SITE_HANDOFF_USES_H_
#define CORVALO_STORE_SITE_HANDOFF_USES_H_

#include <string_view>

#include "automation/date_time.h"
#include "db/connection.h"

namespace corvalo::store {

// In one SiteWrite: drops the uses that expired at `now`, then records the
// link signed `signature` (its hex, in any case) as used until `expires`.
// False, and nothing written, when it was used before. Database failures
// pass through.
bool UseHandoffLink(db::Connection& connection, std::string_view signature, automation::DateTime expires,
                    automation::DateTime now);

}  // namespace corvalo::store

#endif  // CORVALO_STORE_SITE_HANDOFF_USES_H_
