// The site's signing secret kept in its database, for hosts that share one
// PostgreSQL database and no secret file: the first host that needs it
// stores it, and every host reads the same one, so a cookie one host signs
// is good on all of them.
//
//   SITE_SECRET (ID_SECRET key, SECRET)   one row, number 1
//
// A table of the site's own, made here when missing, beside the chat's.
// Whoever may read the database may read the secret: its rights guard it
// as they guard the sessions. The secret goes to the caller only; nothing
// here logs it.
#ifndef CORVALO_STORE_SITE_SITE_SECRET_H_
#define CORVALO_STORE_SITE_SITE_SECRET_H_

#include <string>
#include <string_view>

#include "db/connection.h"

namespace corvalo::store {

// The stored secret; when there is none yet, `fresh` is stored and returned.
// One transaction that first takes a lock of the schema (PostgreSQL: an
// advisory lock; SQLite: the write lock), so of several hosts starting at
// once exactly one stores its secret and all return it. Database failures
// are DbErrors.
std::string ReadOrCreateSiteSecret(db::Connection& connection, std::string_view fresh);

// Creates SITE_SECRET when it is missing, inside the caller's transaction
// (a copy of a site brings its secret along). Database failures are DbErrors.
void CreateSiteSecretTable(db::Connection& connection);

}  // namespace corvalo::store

#endif  // CORVALO_STORE_SITE_SITE_SECRET_H_
