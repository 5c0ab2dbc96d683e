// Bans of the site: a chat name or a client address kept out, for a while or
// for good, with the operator's reason. One SITE_BAN row per ban.
//
// A ban of a name refuses its login and makes its chat requests those of a
// visitor without a name (the session read, store/site/site_sessions.h, tells
// it). A ban of an address or a network (store/schema/address_range.h) refuses
// logins from it, ends at once every lobby session that logged in from it
// (their chat names put out of every room) and makes any session it covers
// one without a name. A ban is in force while DATE_UNTIL is null or later
// than now; a ban that ran out is dropped when the next one is added.
//
// The operator's calls (AddBan, ReadBans, RemoveBan) work on a connection of
// their own, each change in a write transaction that locks SITE_BAN
// (store/admin/admin_statements.h). The site's calls run on the caller's open
// connection. Times are UTC; database failures pass through.
#ifndef CORVALO_STORE_SITE_SITE_BANS_H_
#define CORVALO_STORE_SITE_SITE_BANS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "automation/date_time.h"
#include "db/connection.h"
#include "store/chat/chat_write.h"

namespace corvalo::store {

enum class BanKind { kName, kAddress };

struct Ban {
  int32_t id = 0;
  BanKind kind = BanKind::kName;
  std::string value;                          // the chat name as given, or the address as parsed
  std::string reason;                         // "" when none was given
  std::optional<automation::DateTime> until;  // nullopt: for good
  automation::DateTime created;
};

// What AddBan did.
struct BanAdded {
  int32_t id = 0;              // the new ban, or the one in force of the same kind and value
  bool added = false;          // false: a ban of the same kind and value was in force; nothing changed
  int32_t sessions_ended = 0;  // the lobby sessions an address ban ended
};

// Adds `ban` (its id is ignored; `created` is the clock's time) unless a ban
// of the same kind and value is in force. An address ban's value must be
// the text of a store::AddressRange (std::invalid_argument otherwise); once
// it is stored, the lobby sessions from the addresses it covers end, their
// names' holds go and the names they held are put out of every room
// (PutOutOfEveryRoom).
BanAdded AddBan(std::string_view connect_string, const Ban& ban, const Clock& clock);

// The bans in force at `now`, by number.
std::vector<Ban> ReadBans(std::string_view connect_string, automation::DateTime now);

// Lifts ban `id`; false when there is none.
bool RemoveBan(std::string_view connect_string, int32_t id);

// The ban in force that refuses a login under `name` (as typed, or
// `chat_name` as the chat keeps it) from `address` (an IP address as text;
// one that is not matches no address ban); the one that runs longest when
// several do. A name ban refuses every name of its canonical key
// (store/schema/name_key.h): a ban of `mallory` refuses `Mallory` and a Cyrillic
// look-alike. Empty names match no name ban. One indexed statement.
std::optional<Ban> FindLoginBan(db::Connection& connection, std::string_view name, std::string_view chat_name,
                                std::string_view address, automation::DateTime now);

// Deletes every presence row of the user named `chat_name`, stamping the
// rooms it was in so that their windows reload their user lists, in one
// ChatWrite. Returns the number of rooms it was put out of.
int32_t PutOutOfEveryRoom(db::Connection& connection, std::string_view chat_name, const Clock& clock);

}  // namespace corvalo::store

#endif  // CORVALO_STORE_SITE_SITE_BANS_H_
