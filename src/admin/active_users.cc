/*
 * Ties the shared collection to the presence rows of one room.
 */
#include "admin/active_users.h"

#include "store/admin/admin_presence.h"

namespace corvalo::admin {

// The second room_id_ passes through Fill to each user's SetData, where DateLastVisit needs it.
void ActiveUsers::Load() { Fill(store::ReadPresentUsers(connect_string(), room_id_), room_id_); }

void ActiveUsers::DeleteRow(ActiveUser& user) { store::DeletePresenceRow(connect_string(), room_id_, user.Id()); }

void ActiveUsers::DeleteAllRows() { store::DeleteRoomPresence(connect_string(), room_id_); }

}  // namespace corvalo::admin
