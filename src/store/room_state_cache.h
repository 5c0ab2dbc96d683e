// RoomStateCache: the rooms' state that the heartbeat needs, held in process
// memory per database and room, and given out only while it is known to be
// what reading the database would give.
//
// How it knows, per engine:
//   - SQLite: ROOM_VERSION (store/schema.h), which the database's triggers
//     move with every change a heartbeat sees, whoever writes (this host,
//     the `corvalo` verbs, a raw statement): a held state is given out while
//     the room's version, one primary-key read, is the one read with it.
//   - PostgreSQL: the same triggers notify every host (db/change_listener.h);
//     a held state is given out, without a statement, while its room's Mark
//     stays the one taken before it was read. While the listener is down
//     every heartbeat reads the database; a reconnection drops what was held.
//     Only databases for which Listen was called are held: a notification
//     travels a little after its commit, which a process that writes
//     around its own heartbeats (a test) would see.
//
// Times are not held: a time-out is decided by the caller from the time of
// its request. Thread-safe; entries are replaced whole, never changed.
#ifndef CORVALO_STORE_ROOM_STATE_CACHE_H_
#define CORVALO_STORE_ROOM_STATE_CACHE_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "db/change_listener.h"
#include "db/connection.h"
#include "store/sync_state.h"

namespace corvalo::store {

// The heartbeat's state of the visitor `user_name` in `id_room` of the
// database `connect_string`: held, or read on the connection `open` gives,
// which is asked for only when the database must be read (it may return
// null, and then so does this). DbError on a failure of the reads.
using OpenConnection = std::function<db::Connection*()>;
std::optional<SyncState> ReadSyncStateHeld(const OpenConnection& open, std::string_view connect_string, int32_t id_room,
                                           std::string_view user_name);

// Starts listening for a PostgreSQL database's changes, so that its rooms'
// states are held from then on (nothing for SQLite, whose rooms are always
// held). Returns at once; until the listener listens, heartbeats read.
void HoldRoomStates(std::string_view connect_string);

// Waits up to `timeout` until the database's change signal is in place, so
// that heartbeats answer from memory: at once for SQLite; on PostgreSQL
// until the listener HoldRoomStates started listens (false without one).
bool AwaitRoomStateSignal(std::string_view connect_string, std::chrono::milliseconds timeout);

// The change listener of a database whose states are held (PostgreSQL,
// after HoldRoomStates), or null.
std::shared_ptr<db::ChangeListener> RoomStateListener(std::string_view connect_string);

// Forgets what is held of a database and stops its listener (a test
// dropping its database).
void ForgetRoomStates(std::string_view connect_string);

}  // namespace corvalo::store

#endif  // CORVALO_STORE_ROOM_STATE_CACHE_H_
