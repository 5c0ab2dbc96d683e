// Held user names: the names and addresses the message list shows for its
// events' users, held in process memory per database, shared by every load.
//
// A held list load (store/chat/held_room_rows.h) needs nothing else from the
// database, so with its names held it runs no statement at all. The names
// are given out while the database's kUserNamesVersion Mark
// (store/schema/schema.h) stays the one taken before they were read: the
// triggers move it with every change of a name or an address the events
// show, whoever writes, and every host hears of it from the database. A Mark
// that moved drops every name held; a number not held is read and kept. A
// user added moves no Mark: its number was not held, so it is read.
//
// Only while the database's change listener listens (after
// store::HoldRoomStates); otherwise the names are read each time.
// Thread-safe.
#ifndef CORVALO_STORE_CHAT_HELD_USER_NAMES_H_
#define CORVALO_STORE_CHAT_HELD_USER_NAMES_H_

#include <string_view>
#include <vector>

#include "store/chat/held_room_states.h"
#include "store/chat/room_events.h"

namespace corvalo::store {

// Fills in the names of `rows` of the database `connect_string` as
// JoinUserNames reads them: from those held, and those not held from the
// connection `open` gives, which is asked for only then. False, the rows'
// names left as they were, when `open` gives none. DbError on a failure of
// the read.
bool JoinUserNamesHeld(const OpenConnection& open, std::string_view connect_string, std::vector<EventRow>& rows);

// Forgets the names held of the database (a test dropping it).
void ForgetUserNames(std::string_view connect_string);

}  // namespace corvalo::store

#endif  // CORVALO_STORE_CHAT_HELD_USER_NAMES_H_
