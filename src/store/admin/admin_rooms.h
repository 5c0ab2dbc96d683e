// The administration model's statements on ROOM: the list of rooms and the
// changes an administrator makes to it.
//
// Each call works on a connection of its own and each change in a write
// transaction that locks ROOM (store/admin/admin_statements.h): errors 1100, 1105,
// 1110 and 1115 of store/schema/database_routines.h, with the SQL text where they carry it.
// Titles come cleaned by the caller and reach SQL only as bound parameters;
// they are compared with the engine's LIKE (its case rules), "%" and "_"
// as plain characters.
#ifndef CORVALO_STORE_ADMIN_ADMIN_ROOMS_H_
#define CORVALO_STORE_ADMIN_ADMIN_ROOMS_H_

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "store/admin/admin_statements.h"
#include "store/chat/room_list.h"

namespace corvalo::store {

// Every room by ascending number; a null title reads as "". Error 1315
// ("Corvalo rooms") when the rows cannot be read.
std::vector<RoomRow> ReadRoomList(std::string_view connect_string);

// Adds a room with `title` under the next free number, taken in the same
// transaction as the insert, and returns the number; nullopt, and nothing
// written, when a room's title matches `title`. Database failures of the
// insert, and the overflow error of a full number range, pass through.
std::optional<int32_t> InsertRoom(std::string_view connect_string, std::string_view title);

// Gives room `id` the title `title`, looking at its row and every row whose
// title matches in one go: kNoRow and kTaken change nothing; kFree stores
// the title (an empty one stores nothing). Error 1410 ("Corvalo room") when
// the change cannot be stored.
NewName RetitleRoom(std::string_view connect_string, int32_t id, std::string_view title);

// Deletes room `id` with everything that belongs to it: its presence rows,
// its events and their links, in one write in the chat's lock order, so that
// nothing of it outlives it (its number is never given again); false when
// there was no such room. Every room so for the second. Database failures of
// the delete pass through.
bool DeleteRoomRow(std::string_view connect_string, int32_t id);
void DeleteEveryRoom(std::string_view connect_string);

}  // namespace corvalo::store

#endif  // CORVALO_STORE_ADMIN_ADMIN_ROOMS_H_
