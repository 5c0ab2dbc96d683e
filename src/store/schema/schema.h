// The chat's tables, laid out per engine.
//
//   ROOM           (ID_ROOM key, TITLE unique, DATE_LASTEVENT)
//   USERS          (ID_USER key, USERNAME unique, LASTNAME, FIRSTNAME, EMAIL)
//   ROOM_CHATUSER  (ID_ROOM, ID_USER, DATE_LASTVISIT, PAUSE); one row per user and room
//   CHAT           (ID_CHAT key, ID_CHATEVENT, ID_USER_FROM, ID_USER_TO, CHATICON, TEXT,
//                   DATE_CREATION)
//   ROOM_CHAT      (ID_ROOM, ID_CHAT), indexed by room and event number
//   COUNTERS       (NAME key, LAST_VALUE): the high-water mark of each numbered column
//   ENTRY_FLOOR    (ID_ROOM, ID_USER, FIRST_ID_CHAT): the lowest event a present visitor sees
//   ROOM_VERSION   (ID_ROOM key, VERSION): changes with every change a room's heartbeat
//                  can see (its presence rows, its events, its stamp, a present user's
//                  name), kept by triggers on ROOM, ROOM_CHATUSER, ROOM_CHAT and USERS
//                  whoever writes; on PostgreSQL the same triggers notify the channel
//                  kRoomChannel with "SCHEMA ID_ROOM", delivered when the write commits;
//                  a change of SITE_SESSION, SITE_NAME_HOLDER or SITE_BAN notifies "SCHEMA S"
//   ROOM_EVENT     (ID_ROOM, ID_CHAT, DATE_CREATION, ID_USER_FROM, ID_USER_TO): one row per
//                  link of ROOM_CHAT whose event CHAT holds, indexed by room and time; kept
//                  by triggers on CHAT and ROOM_CHAT whoever writes, and filled from them
//                  when it is created in a database that has events
//   ROOM_EVENT_TALLY (ID_ROOM, ID_USER key, EVENTS): per room, the events without a
//                  recipient (ID_USER kPublicTally) and each user's private ones, to or
//                  from the user; kept by triggers on ROOM_EVENT
//   ROOM_EVENT_EDIT (ID_ROOM key, EDITS): how often a room's stored events were changed
//                  or removed (pruning aside), kept by triggers on CHAT and ROOM_CHAT;
//                  its changes move ROOM_VERSION
//   DEPARTED_USER  (ID_USER key, USERNAME, LASTNAME, FIRSTNAME): the names of a user
//                  whose USERS row was deleted, kept by a trigger, so events keep their author;
//                  a change of a name or address there or in USERS moves kUserNamesVersion
//   USER_NAME_KEY  (ID_USER key, NAME_KEY): each user's canonical name key (store/schema/name_key.h)
//   CHAT_FOLDED    (ID_CHAT key, FOLDED_TEXT of any length): each event's text folded for
//                  search (store/schema/search_fold.h)
//
// The last two are computed by the host and written with their rows; a trigger
// drops a copy whose row goes or whose name or text changes, and each start
// makes the copies that are missing (rows written by hand, or before the
// tables existed).
//
// PostgreSQL also gets the sequence CHAT_ID_SEQ, which hands out event numbers;
// SQLite gets SITE_SESSION_VERSION (ID key, VERSION), one row moved by triggers
// on SITE_SESSION, SITE_NAME_HOLDER and SITE_BAN, which its change poll reads.
//
// and the site's own, after them:
//
//   SITE_SESSION     (ID_SESSION key, KIND, USERNAME, CHATNAME, FIRSTNAME, LASTNAME,
//                     EMAIL, DATE_EXPIRES, ADDRESS_KEY, NAME_KEY): one row per open
//                     login, with the client address it came from and its chat name's key
//   SITE_NAME_HOLDER (USERNAME key, ID_SESSION, DATE_TAKEN): which session holds a name;
//                     USERNAME is the name's key
//   SITE_ATTEMPT     (ATTEMPT_KEY key, DATE_START, ATTEMPTS): attempts counted per minute
//   SITE_LOCKOUT     (ADDRESS key, FAILURES, DATE_UNTIL): failed admin logins per address
//   SITE_BAN         (ID_BAN key, KIND, BAN_VALUE, REASON, DATE_UNTIL, DATE_CREATED,
//                     RANGE_FIRST, RANGE_LAST, NAME_KEY): bans, with an address ban's
//                     range of keys (store/schema/address_range.h) and a name ban's key
//   SITE_HANDOFF_USE (SIGNATURE key, DATE_EXPIRES): the sign-in links used, until they expire
//   SITE_POST        (ADDRESS_KEY, DATE_POSTED): the messages stored lately per client
//                     address, for the messages per address
//   SITE_POSTER      (ID_CHAT key, ADDRESS, SAVE_KEY): the client address a message came
//                     from and the key of the save that stored it; deleted with its
//                     event by a trigger
//
// A database made before some of these columns gets them (and their values
// where they can be computed) when it is next opened.
//
// Text columns hold up to 255 characters; a longer value is refused by the
// database in both engines (a CHECK in SQLite, VARCHAR(255) in PostgreSQL).
#ifndef CORVALO_STORE_SCHEMA_SCHEMA_H_
#define CORVALO_STORE_SCHEMA_SCHEMA_H_

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/connection.h"

namespace corvalo::store {

inline constexpr int kTextColumnLength = 255;

// The PostgreSQL channel on which the triggers announce a room's change.
inline constexpr const char* kRoomChannel = "corvalo_room";

// The key of ROOM_VERSION (on PostgreSQL, of the notification "SCHEMA 0")
// that triggers move with every change of a user's name or address as the
// events show them: an update of USERS.USERNAME, FIRSTNAME, LASTNAME or
// EMAIL that changes it, a user deleted, and any change or removal in
// DEPARTED_USER. A user added moves nothing: a number not held is read.
// Rooms are numbered from 1, so no room shares the key.
inline constexpr int kUserNamesVersion = 0;

// On SQLite, what the change signal reads once the file changed
// (db/sqlite_change_watch.h): each room's version, and the sessions' version
// with a null room.
inline constexpr const char* kSqliteVersions =
    "SELECT ID_ROOM, VERSION FROM ROOM_VERSION UNION ALL SELECT NULL, VERSION FROM SITE_SESSION_VERSION";

// The ROOM_EVENT_TALLY row of a room's events without a recipient; no user
// holds this number.
inline constexpr int kPublicTally = -1;

// A table that exists with columns other than the chat's.
class SchemaError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The chat's tables, in the order they are created.
const std::vector<std::string>& TableNames();

// Names joined by ", ", as a statement's column list or a message lists them.
std::string JoinNames(const std::vector<std::string>& names);

// What a new database gets besides its tables (store::AddFirstRoom).
using Seed = std::function<void(db::Connection&)>;

// Creates whatever table, index, trigger or sequence is missing, in one transaction. Tables that
// exist are kept with their rows; one whose columns differ from the chat's
// fails with a SchemaError naming the table, and nothing is created. Running
// it again changes nothing. When this call creates the ROOM table, `seed`
// (when given) runs in the same transaction, so a new database is seeded
// exactly once or not at all. Returns whether ROOM was created. Database
// failures are DbErrors.
//
// Safe when several processes run it at once on one database (hosts started
// together): the runs take one lock in turn (SQLite: the write lock of BEGIN
// IMMEDIATE; PostgreSQL: a transaction-scoped advisory lock of the schema),
// so one lays out and seeds, and the others find everything in place.
bool CreateSchema(db::Connection& connection, const Seed& seed = {});

}  // namespace corvalo::store

#endif  // CORVALO_STORE_SCHEMA_SCHEMA_H_
