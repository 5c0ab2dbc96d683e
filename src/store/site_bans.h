// Bans of the site: a chat name or a client address kept out, for a while or
// for good, with the operator's reason. One SITE_BAN row per ban.
//
// A ban of a name refuses its login and makes its chat requests those of a
// visitor without a name (the session read, store/site_sessions.h, tells
// it); a ban of an address refuses logins from it. A ban is in force while
// DATE_UNTIL is null or later than now; a ban that ran out is dropped when
// the next one is added.
//
// The operator's calls (AddBan, ReadBans, RemoveBan) work on a connection of
// their own, each change in a write transaction that locks SITE_BAN
// (store/admin_statements.h). The site's calls run on the caller's open
// connection. Times are UTC; database failures pass through.
#ifndef CORVALO_STORE_SITE_BANS_H_
#define CORVALO_STORE_SITE_BANS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "automation/date_time.h"
#include "db/connection.h"
#include "store/chat_write.h"

namespace corvalo::store {

enum class BanKind { kName, kAddress };

struct Ban {
  int32_t id = 0;
  BanKind kind = BanKind::kName;
  std::string value;                          // the chat name or the address, as given
  std::string reason;                         // "" when none was given
  std::optional<automation::DateTime> until;  // nullopt: for good
  automation::DateTime created;
};

// Adds `ban` (its id is ignored) and returns its new number.
int32_t AddBan(std::string_view connect_string, const Ban& ban, automation::DateTime now);

// The bans in force at `now`, by number.
std::vector<Ban> ReadBans(std::string_view connect_string, automation::DateTime now);

// Lifts ban `id`; false when there is none.
bool RemoveBan(std::string_view connect_string, int32_t id);

// Whether a ban in force refuses a login under `name` (as typed, or
// `chat_name` as the chat keeps it) from `address`. A name ban refuses
// every name of its canonical key (store/name_key.h): a ban of `mallory`
// refuses `Mallory` and a Cyrillic look-alike. One indexed statement.
bool IsLoginBanned(db::Connection& connection, std::string_view name, std::string_view chat_name,
                   std::string_view address, automation::DateTime now);

// Deletes every presence row of the user named `chat_name`, stamping the
// rooms it was in so that their windows reload their user lists, in one
// ChatWrite. Returns the number of rooms it was put out of.
int32_t PutOutOfEveryRoom(db::Connection& connection, std::string_view chat_name, const Clock& clock);

}  // namespace corvalo::store

#endif  // CORVALO_STORE_SITE_BANS_H_
