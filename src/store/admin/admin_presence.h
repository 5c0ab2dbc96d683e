// The administration model's statements on ROOM_CHATUSER: who is present in
// a room, since when, and putting users out of it.
//
// Each call works on a connection of its own and each change in a write
// transaction that locks ROOM_CHATUSER (store/admin/admin_statements.h): errors
// 1100, 1105, 1110 and 1115 of store/schema/database_routines.h, with the SQL text where they
// carry it. Putting a user out deletes the presence row and nothing else:
// no leaving event is stored and the room's DATE_LASTEVENT stays.
#ifndef CORVALO_STORE_ADMIN_ADMIN_PRESENCE_H_
#define CORVALO_STORE_ADMIN_ADMIN_PRESENCE_H_

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "automation/variant.h"
#include "store/admin/admin_users.h"

namespace corvalo::store {

// The users with a presence row in the room, paused ones included, with the
// texts of their USERS rows, by ascending user number. Error 1700 ("Corvalo
// ActiveUsers") when the rows cannot be read.
std::vector<UserEntry> ReadPresentUsers(std::string_view connect_string, int32_t id_room);

// The DATE_LASTVISIT of the user's presence row in the room: a date, or Null
// as stored; nullopt when the user has no presence row there.
std::optional<automation::Variant> ReadLastVisit(std::string_view connect_string, int32_t id_room, int32_t id_user);

// Deletes the user's presence row in the room; false when there was none.
// Every presence row of the room for the second, also of users the caller
// never listed. Database failures of the delete pass through.
bool DeletePresenceRow(std::string_view connect_string, int32_t id_room, int32_t id_user);
void DeleteRoomPresence(std::string_view connect_string, int32_t id_room);

}  // namespace corvalo::store

#endif  // CORVALO_STORE_ADMIN_ADMIN_PRESENCE_H_
