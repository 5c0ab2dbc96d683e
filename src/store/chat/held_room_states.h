// Held room states: the rooms' state that the heartbeat needs, held in process
// memory per database and room, and given out only while it is known to be
// what reading the database would give.
//
// How it knows: once HoldRoomStates ran for a database, its change listener
// (db/change_listener.h) tells. A held state is given out, without a
// statement, while its room's Mark stays the one taken before it was read.
// The database's triggers move the room's version (store/schema/schema.h) with
// every change a heartbeat sees, whoever writes (this host, the `corvalo`
// verbs, a raw statement): on PostgreSQL they notify every host, on SQLite
// the listener's poll finds the version moved, within one poll; the
// process's own chat writes move the Mark at once. While the listener is
// down heartbeats read the database; a reconnection drops what was held.
//
// A database for which HoldRoomStates was not called (a process that writes
// around its own heartbeats, a test, would see a change a moment late):
//   - SQLite: a held state is given out while the room's version, one
//     primary-key read, is the one read with it;
//   - PostgreSQL: every heartbeat reads the database.
//
// Times are not held: a time-out is decided by the caller from the time of
// its request. Thread-safe; entries are replaced whole, never changed.
#ifndef CORVALO_STORE_CHAT_HELD_ROOM_STATES_H_
#define CORVALO_STORE_CHAT_HELD_ROOM_STATES_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "db/change_listener.h"
#include "db/connection.h"
#include "store/chat/presence.h"
#include "store/chat/room_events.h"
#include "store/chat/sync_state.h"

namespace corvalo::store {

// The heartbeat's state of the visitor `user_name` in `id_room` of the
// database `connect_string`: held, or read on the connection `open` gives,
// which is asked for only when the database must be read (it may return
// null, and then so does this). DbError on a failure of the reads.
using OpenConnection = std::function<db::Connection*()>;
std::optional<SyncState> ReadSyncStateHeld(const OpenConnection& open, std::string_view connect_string, int32_t id_room,
                                           std::string_view user_name);

// The room's state, as ReadSyncStateHeld has it: held, or read on the
// connection `open` gives (null when it gives none). DbError on a failure
// of the reads.
std::shared_ptr<const RoomState> ReadRoomStateHeld(const OpenConnection& open, std::string_view connect_string,
                                                   int32_t id_room);

// The room's presence rows as ListPresentUsers (store/chat/presence.h) gives
// them, from the room's state as the heartbeat has it: every column they
// carry moves the room's Mark when it changes. nullopt when `open` gives no
// connection. DbError on a failure of the reads.
std::optional<std::vector<PresentUser>> ListPresentUsersHeld(const OpenConnection& open,
                                                             std::string_view connect_string, int32_t id_room);

// The list's head (store/chat/room_events.h ReadListHead) of the visitor
// `user_name` in `id_room`, from the room's state as the heartbeat has it
// (held, or read on `connection` and kept): what ReadListHead would read
// while the room's Mark stands, since every change of a presence row, of an
// entry's floor, of a present user's name or of the room's events moves it.
// A visitor not present in the room is read with ReadListHead. DbError on a
// failure of the reads.
ListHead ReadListHeadHeld(db::Connection& connection, std::string_view connect_string, int32_t id_room,
                          std::string_view user_name);

// The same, read (when it must be) on the connection `open` gives; nullopt
// when it gives none.
std::optional<ListHead> ReadListHeadHeld(const OpenConnection& open, std::string_view connect_string, int32_t id_room,
                                         std::string_view user_name);

// Starts the database's change listener, so that its rooms' states (and its
// sessions, store/site/held_sessions.h) are held from then on. Returns at once;
// until the listener listens, heartbeats read.
void HoldRoomStates(std::string_view connect_string);

// Waits up to `timeout` until the listener HoldRoomStates started listens,
// so that heartbeats answer from memory; false without one.
bool AwaitRoomStateSignal(std::string_view connect_string, std::chrono::milliseconds timeout);

// Waits up to `timeout` until every commit made to the database before the
// call moved its Marks (on SQLite, one poll that began after the call;
// ChangeListener::AwaitChangesSeen); whether the listener listens then. False
// without a listener.
bool AwaitChangesSeen(std::string_view connect_string,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

// The change listener of a database whose states are held (after
// HoldRoomStates), or null.
std::shared_ptr<db::ChangeListener> RoomStateListener(std::string_view connect_string);

// Forgets what is held of a database and stops its listener (a test
// dropping its database).
void ForgetRoomStates(std::string_view connect_string);

}  // namespace corvalo::store

#endif  // CORVALO_STORE_CHAT_HELD_ROOM_STATES_H_
