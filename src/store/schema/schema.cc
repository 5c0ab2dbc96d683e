#include "store/schema/schema.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <string_view>
#include <utility>

#include "automation/member_table.h"
#include "db/recordset.h"
#include "store/schema/address_range.h"
#include "store/schema/name_key.h"
#include "store/schema/search_fold.h"
#include "store/schema/user_name_key.h"

namespace corvalo::store {
namespace {

using db::Engine;

// The first key of the advisory lock that serializes schema creation; the
// second is the schema's name, so schemas of one database do not wait on
// each other.
constexpr int kSchemaLockClass = 0x43565331;  // "CVS1"

struct Column {
  const char* name;
  // INTEGER, TEXT (up to 255 characters), LONGTEXT (any length), FLAG (one
  // character), DATE
  const char* type;
  bool nullable;
  // Added to a table that databases made before lack: CreateSchema adds it
  // to them (nullable, so that their rows stay as they are until filled).
  bool added = false;
};

struct Table {
  const char* name;
  std::vector<Column> columns;
  const char* key;  // the primary-key column list, or nullptr
  std::vector<const char*> unique;
};

const std::vector<Table>& Tables() {
  static const std::vector<Table> tables = {
      {"ROOM",
       {{"ID_ROOM", "INTEGER", false}, {"TITLE", "TEXT", false}, {"DATE_LASTEVENT", "DATE", true}},
       "ID_ROOM",
       {"TITLE"}},
      {"USERS",
       {{"ID_USER", "INTEGER", false},
        {"USERNAME", "TEXT", false},
        {"LASTNAME", "TEXT", true},
        {"FIRSTNAME", "TEXT", true},
        {"EMAIL", "TEXT", true}},
       "ID_USER",
       {"USERNAME"}},
      {"ROOM_CHATUSER",
       {{"ID_ROOM", "INTEGER", false},
        {"ID_USER", "INTEGER", false},
        {"DATE_LASTVISIT", "DATE", false},
        {"PAUSE", "FLAG", true}},
       "ID_ROOM, ID_USER",
       {}},
      {"CHAT",
       {{"ID_CHAT", "INTEGER", false},
        {"ID_CHATEVENT", "INTEGER", false},
        {"ID_USER_FROM", "INTEGER", true},
        {"ID_USER_TO", "INTEGER", true},
        {"CHATICON", "TEXT", true},
        {"TEXT", "TEXT", false},
        {"DATE_CREATION", "DATE", false}},
       "ID_CHAT",
       {}},
      // Pruning deletes CHAT rows and leaves their links behind, so the links
      // carry no key of their own; the index serves a room's events by number.
      {"ROOM_CHAT", {{"ID_ROOM", "INTEGER", false}, {"ID_CHAT", "INTEGER", false}}, nullptr, {}},
      // The list's index of a room's events in time order: one row per link
      // of ROOM_CHAT whose event CHAT still holds, with the event's time and
      // users, kept by triggers (Create*RoomEventTriggers). A room's newest page is
      // read from it without sorting the room's history.
      {"ROOM_EVENT",
       {{"ID_ROOM", "INTEGER", false},
        {"ID_CHAT", "INTEGER", false},
        {"DATE_CREATION", "DATE", false},
        {"ID_USER_FROM", "INTEGER", true},
        {"ID_USER_TO", "INTEGER", true}},
       nullptr,
       {}},
      // How many of a room's events each user sees beside the public ones
      // (ID_USER kPublicTally, those without a recipient): the private ones
      // to or from the user. Kept by triggers on ROOM_EVENT, so that the
      // list's page links cost no count of the room's history.
      {"ROOM_EVENT_TALLY",
       {{"ID_ROOM", "INTEGER", false}, {"ID_USER", "INTEGER", false}, {"EVENTS", "INTEGER", false}},
       "ID_ROOM, ID_USER",
       {}},
      // The last number handed out of each numbered column ("CHAT.ID_CHAT"),
      // so that a number is never given twice, not even after its row went.
      {"COUNTERS", {{"NAME", "TEXT", false}, {"LAST_VALUE", "INTEGER", false}}, "NAME", {}},
      // The lowest event a present visitor may see, fixed at its entry.
      {"ENTRY_FLOOR",
       {{"ID_ROOM", "INTEGER", false}, {"ID_USER", "INTEGER", false}, {"FIRST_ID_CHAT", "INTEGER", false}},
       "ID_ROOM, ID_USER",
       {}},
      // A number per room that changes with every change its windows'
      // heartbeat can see (store/chat/held_room_states.h); kept by triggers.
      {"ROOM_VERSION", {{"ID_ROOM", "INTEGER", false}, {"VERSION", "INTEGER", false}}, "ID_ROOM", {}},
      // The canonical keys of each user's name and of the name it is shown
      // under (store/schema/user_name_key.h), computed by the host: written with
      // the user, dropped by a trigger when a name changes or the user goes,
      // and made for the users that lack them at start (names written by hand).
      {"USER_NAME_KEY",
       {{"ID_USER", "INTEGER", false}, {"NAME_KEY", "TEXT", false}, {"SHOWN_KEY", "TEXT", false}},
       "ID_USER",
       {}},
      // Each event's text folded for search (store/schema/search_fold.h), kept as
      // USER_NAME_KEY is.
      {"CHAT_FOLDED", {{"ID_CHAT", "INTEGER", false}, {"FOLDED_TEXT", "LONGTEXT", false}}, "ID_CHAT", {}},
      // How many times a room's stored events were changed or removed (not
      // pruned): the lists reload, and the rows a host holds are read again,
      // whoever wrote the change. Kept by triggers (CreateSqliteEditTriggers).
      {"ROOM_EVENT_EDIT", {{"ID_ROOM", "INTEGER", false}, {"EDITS", "INTEGER", false}}, "ID_ROOM", {}},
      // The names of a user whose USERS row went (a visitor who quit, a user
      // removed), written by a trigger: the events keep their author while
      // the name is free again. User numbers are never given twice, so a
      // later holder of the name is not taken for the author.
      {"DEPARTED_USER",
       {{"ID_USER", "INTEGER", false},
        {"USERNAME", "TEXT", false},
        {"LASTNAME", "TEXT", true},
        {"FIRSTNAME", "TEXT", true}},
       "ID_USER",
       {}},
      // The site's own tables (store/site/site_sessions.h, store/site/site_limits.h).
      {"SITE_SESSION",
       {{"ID_SESSION", "TEXT", false},
        {"KIND", "FLAG", false},
        {"USERNAME", "TEXT", true},
        {"CHATNAME", "TEXT", true},
        {"FIRSTNAME", "TEXT", true},
        {"LASTNAME", "TEXT", true},
        {"EMAIL", "TEXT", true},
        {"DATE_EXPIRES", "DATE", false},
        // The client address the session logged in from
        // (store/schema/address_range.h), for the address bans; null when unknown.
        {"ADDRESS_KEY", "TEXT", true, true},
        // The chat name's key: what SITE_NAME_HOLDER and SITE_BAN are matched by.
        {"NAME_KEY", "TEXT", true, true}},
       "ID_SESSION",
       {}},
      {"SITE_NAME_HOLDER",
       {{"USERNAME", "TEXT", false}, {"ID_SESSION", "TEXT", false}, {"DATE_TAKEN", "DATE", false}},
       "USERNAME",
       {}},
      {"SITE_ATTEMPT",
       {{"ATTEMPT_KEY", "TEXT", false}, {"DATE_START", "DATE", false}, {"ATTEMPTS", "INTEGER", false}},
       "ATTEMPT_KEY",
       {}},
      {"SITE_LOCKOUT",
       {{"ADDRESS", "TEXT", false}, {"FAILURES", "INTEGER", false}, {"DATE_UNTIL", "DATE", false}},
       "ADDRESS",
       {}},
      // Bans of a chat name (KIND 'N') or a client address ('A'), until
      // DATE_UNTIL or, when it is null, for good (store/site/site_bans.h); an
      // address ban covers the keys RANGE_FIRST to RANGE_LAST
      // (store/schema/address_range.h).
      {"SITE_BAN",
       {{"ID_BAN", "INTEGER", false},
        {"KIND", "FLAG", false},
        {"BAN_VALUE", "TEXT", false},
        {"REASON", "TEXT", true},
        {"DATE_UNTIL", "DATE", true},
        {"DATE_CREATED", "DATE", false},
        {"RANGE_FIRST", "TEXT", true, true},
        {"RANGE_LAST", "TEXT", true, true},
        // A name ban's key, null for an address.
        {"NAME_KEY", "TEXT", true, true}},
       "ID_BAN",
       {}},
      // The sign-in links of the host site used so far, each until it
      // expires (store/site/handoff_uses.h).
      {"SITE_HANDOFF_USE", {{"SIGNATURE", "TEXT", false}, {"DATE_EXPIRES", "DATE", false}}, "SIGNATURE", {}},
      // One row per message stored lately, by the client address that sent
      // it: the messages per address (store/chat/room_events.h).
      {"SITE_POST", {{"ADDRESS_KEY", "TEXT", false}, {"DATE_POSTED", "DATE", false}}, nullptr, {}},
      // The client address a message was posted from, for the operator's
      // eyes only (the admin page's moderation); goes with its event.
      // With the key of the save that stored it, which a save run again
      // after its server went away looks for (store/chat/room_events.h).
      {"SITE_POSTER",
       {{"ID_CHAT", "INTEGER", false}, {"ADDRESS", "TEXT", false}, {"SAVE_KEY", "TEXT", true, true}},
       "ID_CHAT",
       {}},
  };
  return tables;
}

struct Index {
  const char* name;
  const char* definition;
};

const std::vector<Index> kIndexes = {
    {"IX_ROOM_CHAT_ROOM", "ROOM_CHAT (ID_ROOM, ID_CHAT)"},
    {"IX_ROOM_CHAT_CHAT", "ROOM_CHAT (ID_CHAT)"},
    // Who may see each event, read without the event's row: the message
    // list counts a room's visible events from ROOM_CHAT's range and this
    // alone (PostgreSQL otherwise reads the whole CHAT table to count).
    {"IX_CHAT_SHOWN_TO", "CHAT (ID_CHAT, ID_USER_FROM, ID_USER_TO)"},
    // The messages one visitor posted lately: the message rate.
    {"IX_CHAT_SENDER", "CHAT (ID_USER_FROM, DATE_CREATION)"},
    // The message a save run again after losing its server looks for.
    {"IX_SITE_POSTER_SAVE_KEY", "SITE_POSTER (SAVE_KEY)"},
    // The bans of one name or address: every chat request and login asks.
    {"IX_SITE_BAN_VALUE", "SITE_BAN (BAN_VALUE, KIND)"},
    {"IX_SITE_BAN_KEY", "SITE_BAN (NAME_KEY, KIND)"},
    // The users whose names are one person's: a login's questions.
    {"IX_USER_NAME_KEY", "USER_NAME_KEY (NAME_KEY)"},
    {"IX_USER_SHOWN_KEY", "USER_NAME_KEY (SHOWN_KEY)"},
    // The rooms one user is present in: a login's and a leave's questions,
    // and the triggers of USERS, without reading everyone present.
    {"IX_ROOM_CHATUSER_USER", "ROOM_CHATUSER (ID_USER)"},
    // Who is shown under a name made of a first and a last name (a login).
    {"IX_USERS_NAMES", "USERS (FIRSTNAME, LASTNAME)"},
    // A room's events in time order with who may see them: the list's page
    // and its count are read from this alone.
    {"IX_ROOM_EVENT_ORDER", "ROOM_EVENT (ID_ROOM, DATE_CREATION, ID_CHAT, ID_USER_FROM, ID_USER_TO)"},
    // A room's events by number: whether the events a host holds of a room
    // are still the room's (store::TallyRoomRange), read without an event.
    {"IX_ROOM_EVENT_NUMBER", "ROOM_EVENT (ID_ROOM, ID_CHAT)"},
    // The expired sessions a login drops.
    {"IX_SITE_SESSION_EXPIRES", "SITE_SESSION (DATE_EXPIRES)"},
    // The sessions an address ban ends.
    {"IX_SITE_SESSION_ADDRESS", "SITE_SESSION (ADDRESS_KEY)"},
    // The messages one address sent lately, and those old enough to go.
    {"IX_SITE_POST_ADDRESS", "SITE_POST (ADDRESS_KEY, DATE_POSTED)"},
    {"IX_SITE_POST_DATE", "SITE_POST (DATE_POSTED)"},
    // The login attempts old enough to go, dropped by every login: without
    // it each login read the whole minute's attempts, under the limits' lock.
    {"IX_SITE_ATTEMPT_START", "SITE_ATTEMPT (DATE_START)"},
};

// The changes a heartbeat can see, each of which moves ROOM_VERSION: a
// table, the events its triggers follow, and whether its rows name a room
// (otherwise they are users, who are seen in every room they are present in).
struct Followed {
  const char* table;
  std::vector<const char*> events;  // SQLite spells one event per trigger
  bool names_room;
  bool upsert = false;  // on SQLite, moves the version by an upsert (names_room only)
};

const std::vector<Followed> kFollowed = {
    {"ROOM", {"INSERT", "UPDATE OF DATE_LASTEVENT", "DELETE"}, true},
    {"ROOM_CHATUSER", {"INSERT", "UPDATE", "DELETE"}, true},
    {"ROOM_CHAT", {"INSERT", "UPDATE", "DELETE"}, true},
    // How far back each visitor reads, held with the presence rows.
    {"ENTRY_FLOOR", {"INSERT", "UPDATE", "DELETE"}, true},
    // The names the user list and the lobby show; FIRSTNAME and LASTNAME
    // came later, in a trigger of their own on SQLite.
    {"USERS", {"INSERT", "UPDATE OF USERNAME", "DELETE", "UPDATE OF FIRSTNAME, LASTNAME"}, false},
    // A stored event changed or removed: the lists reload.
    {"ROOM_EVENT_EDIT", {"INSERT", "UPDATE", "DELETE"}, true, true},
};

// The version wraps before the 32-bit limit rather than failing the write.
constexpr const char* kNextVersion = "ROOM_VERSION.VERSION % 2147483647 + 1";

void CreateSqliteTriggers(db::Connection& connection) {
  for (const Followed& followed : kFollowed) {
    for (size_t i = 0; i < followed.events.size(); ++i) {
      const std::string event = followed.events[i];
      const std::string row = event == "DELETE" ? "OLD" : "NEW";
      const std::string versions = followed.names_room
                                       ? "SELECT " + row + ".ID_ROOM, 0"
                                       : "SELECT ID_ROOM, 0 FROM ROOM_CHATUSER WHERE ID_USER = " + row + ".ID_USER";
      const std::string rooms = followed.names_room
                                    ? row + ".ID_ROOM"
                                    : "SELECT ID_ROOM FROM ROOM_CHATUSER WHERE ID_USER = " + row + ".ID_USER";
      // A row written by an upsert (ROOM_EVENT_EDIT's) has its triggers'
      // conflicts resolved as the upsert's, which an OR IGNORE does not
      // escape: the version is moved by an upsert of its own.
      const std::string body = followed.upsert
                                   ? "INSERT INTO ROOM_VERSION (ID_ROOM, VERSION) SELECT " + row + ".ID_ROOM, 1" +
                                         " WHERE TRUE ON CONFLICT (ID_ROOM) DO UPDATE SET VERSION = " + kNextVersion
                                   : "INSERT OR IGNORE INTO ROOM_VERSION (ID_ROOM, VERSION) " + versions +
                                         "; UPDATE ROOM_VERSION SET VERSION = " + kNextVersion + " WHERE ID_ROOM IN (" +
                                         rooms + ")";
      connection.Execute(std::string("CREATE TRIGGER IF NOT EXISTS TR_") + followed.table + "_SEEN_" +
                         std::to_string(i) + " AFTER " + event + " ON " + followed.table + " BEGIN " + body + "; END");
    }
  }
}

// What the events show of a user and its changes that move
// kUserNamesVersion: a name or address of USERS that changed, a user with
// an address deleted (one without shows the same name from DEPARTED_USER,
// where its deletion copies it: a guest who leaves moves nothing), a name
// of DEPARTED_USER changed or removed.
constexpr const char* kShownUserColumns[] = {"ID_USER", "USERNAME", "FIRSTNAME", "LASTNAME", "EMAIL"};

std::string ShownUserColumnList() {
  std::string out;
  for (const char* column : kShownUserColumns) out += std::string(out.empty() ? "" : ", ") + column;
  return out;
}

// Whether an update of USERS changed what the events show; `distinct` is the
// engine's null-safe inequality ("IS NOT", "IS DISTINCT FROM"). A visitor's
// every entry rewrites the names with the same values.
std::string ShownUserChanged(const char* distinct) {
  std::string out;
  for (const char* column : kShownUserColumns) {
    out += std::string(out.empty() ? "" : " OR ") + "OLD." + column + " " + distinct + " NEW." + column;
  }
  return out;
}

// A deleted USERS row that showed an address.
constexpr const char* kHadAddress = "(OLD.EMAIL IS NOT NULL AND OLD.EMAIL <> '')";

// Whether an update of DEPARTED_USER changed the name it shows.
std::string DepartedNameChanged(const char* distinct) {
  std::string out;
  for (const char* column : {"ID_USER", "USERNAME", "FIRSTNAME", "LASTNAME"}) {
    out += std::string(out.empty() ? "" : " OR ") + "OLD." + column + " " + distinct + " NEW." + column;
  }
  return out;
}

void CreateSqliteUserNameTriggers(db::Connection& connection) {
  // An upsert of its own: a user deleted upserts its DEPARTED_USER row, whose
  // trigger then runs under the upsert's conflict resolution, which an OR
  // IGNORE does not escape.
  const std::string body = "INSERT INTO ROOM_VERSION (ID_ROOM, VERSION) SELECT " + std::to_string(kUserNamesVersion) +
                           ", 1 WHERE TRUE ON CONFLICT (ID_ROOM) DO UPDATE SET VERSION = " + kNextVersion + ";";
  const std::vector<std::string> triggers = {
      "TR_USERS_NAMED_0 AFTER UPDATE OF " + ShownUserColumnList() + " ON USERS WHEN " + ShownUserChanged("IS NOT"),
      "TR_USERS_NAMED_1 AFTER DELETE ON USERS WHEN " + std::string(kHadAddress),
      "TR_DEPARTED_USER_NAMED_0 AFTER UPDATE ON DEPARTED_USER WHEN " + DepartedNameChanged("IS NOT"),
      "TR_DEPARTED_USER_NAMED_1 AFTER DELETE ON DEPARTED_USER",
  };
  for (const std::string& trigger : triggers) {
    connection.Execute("CREATE TRIGGER IF NOT EXISTS " + trigger + " BEGIN " + body + " END");
  }
}

// PostgreSQL needs no version row for the key: its hosts follow the
// notification, and every renaming or departing session would otherwise
// wait on that one row until it commits.
void CreatePostgresqlUserNameTriggers(db::Connection& connection) {
  connection.Execute(
      "CREATE OR REPLACE FUNCTION CORVALO_USER_NAMES_CHANGED() RETURNS trigger LANGUAGE plpgsql AS $$"
      " BEGIN PERFORM pg_notify('" +
      std::string(kRoomChannel) + "', TG_TABLE_SCHEMA || ' " + std::to_string(kUserNamesVersion) +
      "'); RETURN NULL; END $$");
  connection.Execute("CREATE OR REPLACE TRIGGER TR_USERS_NAMED AFTER UPDATE OF " + ShownUserColumnList() +
                     " ON USERS FOR EACH ROW WHEN (" + ShownUserChanged("IS DISTINCT FROM") +
                     ") EXECUTE FUNCTION CORVALO_USER_NAMES_CHANGED()");
  // Row by row where a row decides; a transaction's notifications of one
  // payload arrive as one.
  connection.Execute("CREATE OR REPLACE TRIGGER TR_USERS_GONE_NAMED AFTER DELETE ON USERS FOR EACH ROW WHEN " +
                     std::string(kHadAddress) + " EXECUTE FUNCTION CORVALO_USER_NAMES_CHANGED()");
  connection.Execute(
      "CREATE OR REPLACE TRIGGER TR_USERS_CLEARED_NAMED AFTER TRUNCATE ON USERS"
      " FOR EACH STATEMENT EXECUTE FUNCTION CORVALO_USER_NAMES_CHANGED()");
  // An update row by row: a user's deletion upserts its DEPARTED_USER row,
  // which fires the statement triggers of an update even when it inserts.
  connection.Execute(
      "CREATE OR REPLACE TRIGGER TR_DEPARTED_USER_NAMED AFTER UPDATE ON DEPARTED_USER FOR EACH ROW WHEN (" +
      DepartedNameChanged("IS DISTINCT FROM") + ") EXECUTE FUNCTION CORVALO_USER_NAMES_CHANGED()");
  connection.Execute(
      "CREATE OR REPLACE TRIGGER TR_DEPARTED_USER_GONE_NAMED AFTER DELETE OR TRUNCATE ON DEPARTED_USER"
      " FOR EACH STATEMENT EXECUTE FUNCTION CORVALO_USER_NAMES_CHANGED()");
}

// The statements that keep ROOM_EVENT and ROOM_EVENT_TALLY, the same for
// both engines' triggers; `row` is NEW or OLD, as the trigger names it.
constexpr const char* kRoomEventColumns = "ID_ROOM, ID_CHAT, DATE_CREATION, ID_USER_FROM, ID_USER_TO";

// The CHAT row `row` as an event of every room that links it.
std::string AddEventToRooms(const std::string& row) {
  return std::string("INSERT INTO ROOM_EVENT (") + kRoomEventColumns + ") SELECT ROOM_CHAT.ID_ROOM, " + row +
         ".ID_CHAT, " + row + ".DATE_CREATION, " + row + ".ID_USER_FROM, " + row +
         ".ID_USER_TO FROM ROOM_CHAT WHERE ROOM_CHAT.ID_CHAT = " + row + ".ID_CHAT";
}

// The CHAT row `row` gone from every room that links it: found by each
// room's time order, as the row was.
std::string DropEventFromRooms(const std::string& row) {
  return "DELETE FROM ROOM_EVENT WHERE ROOM_EVENT.ID_ROOM IN (SELECT ROOM_CHAT.ID_ROOM FROM ROOM_CHAT"
         " WHERE ROOM_CHAT.ID_CHAT = " +
         row + ".ID_CHAT) AND ROOM_EVENT.DATE_CREATION = " + row + ".DATE_CREATION AND ROOM_EVENT.ID_CHAT = " + row +
         ".ID_CHAT";
}

// The ROOM_CHAT row `row` added: its event, when CHAT holds it.
std::string AddLinkedEvent(const std::string& row) {
  return std::string("INSERT INTO ROOM_EVENT (") + kRoomEventColumns + ") SELECT " + row +
         ".ID_ROOM, CHAT.ID_CHAT, CHAT.DATE_CREATION, CHAT.ID_USER_FROM, CHAT.ID_USER_TO FROM CHAT"
         " WHERE CHAT.ID_CHAT = " +
         row + ".ID_CHAT";
}

// The rows of the room and event of the ROOM_CHAT row `row` made again from
// the links there are now: links carry no key, and one of two equal links
// may go.
std::vector<std::string> RelinkEvent(const std::string& row) {
  return {"DELETE FROM ROOM_EVENT WHERE ROOM_EVENT.ID_ROOM = " + row + ".ID_ROOM AND ROOM_EVENT.ID_CHAT = " + row +
              ".ID_CHAT AND ROOM_EVENT.DATE_CREATION IN (SELECT CHAT.DATE_CREATION FROM CHAT WHERE CHAT.ID_CHAT = " +
              row + ".ID_CHAT)",
          std::string("INSERT INTO ROOM_EVENT (") + kRoomEventColumns +
              ") SELECT ROOM_CHAT.ID_ROOM, CHAT.ID_CHAT, CHAT.DATE_CREATION, CHAT.ID_USER_FROM, CHAT.ID_USER_TO"
              " FROM ROOM_CHAT INNER JOIN CHAT ON CHAT.ID_CHAT = ROOM_CHAT.ID_CHAT WHERE ROOM_CHAT.ID_ROOM = " +
              row + ".ID_ROOM AND ROOM_CHAT.ID_CHAT = " + row + ".ID_CHAT"};
}

// The tally rows the ROOM_EVENT row `row` counts in: the public one, or its
// recipient's and its sender's; in the order of their keys, so that two
// writers of one room take their locks in the same order.
std::string TalliedUsers(const std::string& row) {
  return "SELECT COALESCE(" + row + ".ID_USER_TO, " + std::to_string(kPublicTally) + ") AS ID_USER UNION SELECT " +
         row + ".ID_USER_FROM WHERE " + row + ".ID_USER_TO IS NOT NULL AND " + row + ".ID_USER_FROM IS NOT NULL";
}

std::string TallyEvent(const std::string& row) {
  // SQLite needs the WHERE to read ON CONFLICT as the upsert's.
  return "INSERT INTO ROOM_EVENT_TALLY (ID_ROOM, ID_USER, EVENTS) SELECT " + row + ".ID_ROOM, U.ID_USER, 1 FROM (" +
         TalliedUsers(row) +
         ") U WHERE TRUE ORDER BY U.ID_USER ON CONFLICT (ID_ROOM, ID_USER)"
         " DO UPDATE SET EVENTS = ROOM_EVENT_TALLY.EVENTS + 1";
}

std::string UntallyEvent(const std::string& row) {
  return "UPDATE ROOM_EVENT_TALLY SET EVENTS = EVENTS - 1 WHERE ID_ROOM = " + row + ".ID_ROOM AND ID_USER IN (" +
         TalliedUsers(row) + ")";
}

// The event columns whose change moves an event within its room's order or
// changes who sees it; a change of the text alone is not followed.
constexpr const char* kOrderedChatColumns = "ID_CHAT, DATE_CREATION, ID_USER_FROM, ID_USER_TO";

std::string Statements(const std::vector<std::string>& statements) {
  std::string body;
  for (const std::string& statement : statements) body += " " + statement + ";";
  return body;
}

void CreateSqliteRoomEventTriggers(db::Connection& connection) {
  struct Trigger {
    std::string name;
    std::string event;
    std::vector<std::string> statements;
  };
  std::vector<std::string> relink_both = RelinkEvent("OLD");
  for (std::string& statement : RelinkEvent("NEW")) relink_both.push_back(std::move(statement));
  const std::vector<Trigger> triggers = {
      {"TR_CHAT_EVENT_0", "INSERT ON CHAT", {AddEventToRooms("NEW")}},
      {"TR_CHAT_EVENT_1",
       std::string("UPDATE OF ") + kOrderedChatColumns + " ON CHAT",
       {DropEventFromRooms("OLD"), AddEventToRooms("NEW")}},
      {"TR_CHAT_EVENT_2", "DELETE ON CHAT", {DropEventFromRooms("OLD")}},
      {"TR_ROOM_CHAT_EVENT_0", "INSERT ON ROOM_CHAT", {AddLinkedEvent("NEW")}},
      {"TR_ROOM_CHAT_EVENT_1", "UPDATE ON ROOM_CHAT", relink_both},
      {"TR_ROOM_CHAT_EVENT_2", "DELETE ON ROOM_CHAT", RelinkEvent("OLD")},
      {"TR_ROOM_EVENT_TALLY_0", "INSERT ON ROOM_EVENT", {TallyEvent("NEW")}},
      {"TR_ROOM_EVENT_TALLY_1", "UPDATE ON ROOM_EVENT", {UntallyEvent("OLD"), TallyEvent("NEW")}},
      {"TR_ROOM_EVENT_TALLY_2", "DELETE ON ROOM_EVENT", {UntallyEvent("OLD")}},
  };
  for (const Trigger& trigger : triggers) {
    connection.Execute("CREATE TRIGGER IF NOT EXISTS " + trigger.name + " AFTER " + trigger.event + " BEGIN" +
                       Statements(trigger.statements) + " END");
  }
}

void CreatePostgresqlRoomEventTriggers(db::Connection& connection) {
  connection.Execute(
      "CREATE OR REPLACE FUNCTION CORVALO_CHAT_EVENT_CHANGED() RETURNS trigger LANGUAGE plpgsql AS $$"
      " BEGIN IF TG_OP <> 'INSERT' THEN" +
      Statements({DropEventFromRooms("OLD")}) + " END IF; IF TG_OP <> 'DELETE' THEN" +
      Statements({AddEventToRooms("NEW")}) + " END IF; RETURN NULL; END $$");
  connection.Execute(
      "CREATE OR REPLACE FUNCTION CORVALO_ROOM_CHAT_EVENT_CHANGED() RETURNS trigger LANGUAGE plpgsql AS $$"
      " BEGIN IF TG_OP = 'INSERT' THEN" +
      Statements({AddLinkedEvent("NEW")}) + " ELSE" + Statements(RelinkEvent("OLD")) + " IF TG_OP = 'UPDATE' THEN" +
      Statements(RelinkEvent("NEW")) + " END IF; END IF; RETURN NULL; END $$");
  connection.Execute(
      "CREATE OR REPLACE FUNCTION CORVALO_ROOM_EVENT_TALLIED() RETURNS trigger LANGUAGE plpgsql AS $$"
      " BEGIN IF TG_OP <> 'INSERT' THEN" +
      Statements({UntallyEvent("OLD")}) + " END IF; IF TG_OP <> 'DELETE' THEN" + Statements({TallyEvent("NEW")}) +
      " END IF; RETURN NULL; END $$");
  connection.Execute(std::string("CREATE OR REPLACE TRIGGER TR_CHAT_EVENT AFTER INSERT OR UPDATE OF ") +
                     kOrderedChatColumns +
                     " OR DELETE ON CHAT FOR EACH ROW EXECUTE FUNCTION CORVALO_CHAT_EVENT_CHANGED()");
  connection.Execute(
      "CREATE OR REPLACE TRIGGER TR_ROOM_CHAT_EVENT AFTER INSERT OR UPDATE OR DELETE ON ROOM_CHAT"
      " FOR EACH ROW EXECUTE FUNCTION CORVALO_ROOM_CHAT_EVENT_CHANGED()");
  connection.Execute(
      "CREATE OR REPLACE TRIGGER TR_ROOM_EVENT_TALLY AFTER INSERT OR UPDATE OR DELETE ON ROOM_EVENT"
      " FOR EACH ROW EXECUTE FUNCTION CORVALO_ROOM_EVENT_TALLIED()");
}

// One more edit of every room `rooms` (a SELECT of ID_ROOM) names.
std::string CountEdits(const std::string& rooms) {
  return "INSERT INTO ROOM_EVENT_EDIT (ID_ROOM, EDITS) SELECT DISTINCT R.ID_ROOM, 1 FROM (" + rooms +
         ") R WHERE TRUE ORDER BY R.ID_ROOM ON CONFLICT (ID_ROOM) DO UPDATE SET EDITS ="
         " ROOM_EVENT_EDIT.EDITS % 2147483647 + 1";
}

// The rooms that link the event `row`.
std::string RoomsLinking(const std::string& row) {
  return "SELECT ROOM_CHAT.ID_ROOM FROM ROOM_CHAT WHERE ROOM_CHAT.ID_CHAT = " + row + ".ID_CHAT";
}

// The rooms that link the deleted event OLD and still hold an older one:
// pruning drops a room's oldest events, which no list needs to be told of,
// while an event taken from among the others is a removal.
const std::string kRoomsOfRemovedEvent =
    RoomsLinking("OLD") +
    " AND EXISTS (SELECT 1 FROM ROOM_EVENT WHERE ROOM_EVENT.ID_ROOM = ROOM_CHAT.ID_ROOM"
    " AND ROOM_EVENT.ID_CHAT < OLD.ID_CHAT)";

// A link removed while its event is stored (a message removed; the links
// that pruning leaves behind go unseen).
const std::string kRoomOfRemovedLink =
    "SELECT OLD.ID_ROOM AS ID_ROOM WHERE EXISTS (SELECT 1 FROM CHAT WHERE CHAT.ID_CHAT = OLD.ID_CHAT)";

const std::string kKeepDepartedUser =
    "INSERT INTO DEPARTED_USER (ID_USER, USERNAME, LASTNAME, FIRSTNAME) VALUES (OLD.ID_USER, OLD.USERNAME,"
    " OLD.LASTNAME, OLD.FIRSTNAME) ON CONFLICT (ID_USER) DO UPDATE SET USERNAME = EXCLUDED.USERNAME,"
    " LASTNAME = EXCLUDED.LASTNAME, FIRSTNAME = EXCLUDED.FIRSTNAME";

const std::string kDropPoster = "DELETE FROM SITE_POSTER WHERE ID_CHAT = OLD.ID_CHAT";

// The changes of stored events that every list must see (ROOM_EVENT_EDIT),
// the names kept of departed users and the posters' addresses that go with
// their events.
void CreateSqliteEditTriggers(db::Connection& connection) {
  const std::vector<std::pair<std::string, std::string>> triggers = {
      {"TR_CHAT_EDIT_0 AFTER UPDATE ON CHAT", CountEdits(RoomsLinking("OLD") + " UNION " + RoomsLinking("NEW"))},
      {"TR_CHAT_EDIT_1 AFTER DELETE ON CHAT", CountEdits(kRoomsOfRemovedEvent)},
      {"TR_CHAT_EDIT_2 AFTER DELETE ON CHAT", kDropPoster},
      {"TR_ROOM_CHAT_EDIT AFTER DELETE ON ROOM_CHAT", CountEdits(kRoomOfRemovedLink)},
      {"TR_USERS_DEPART AFTER DELETE ON USERS", kKeepDepartedUser},
  };
  for (const auto& [trigger, statement] : triggers) {
    connection.Execute("CREATE TRIGGER IF NOT EXISTS " + trigger + " BEGIN " + statement + "; END");
  }
}

void CreatePostgresqlEditTriggers(db::Connection& connection) {
  connection.Execute(
      "CREATE OR REPLACE FUNCTION CORVALO_CHAT_EDITED() RETURNS trigger LANGUAGE plpgsql AS $$"
      " BEGIN IF TG_OP = 'UPDATE' THEN " +
      CountEdits(RoomsLinking("OLD") + " UNION " + RoomsLinking("NEW")) + "; ELSE " + CountEdits(kRoomsOfRemovedEvent) +
      "; " + kDropPoster + "; END IF; RETURN NULL; END $$");
  connection.Execute("CREATE OR REPLACE FUNCTION CORVALO_LINK_REMOVED() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN " +
                     CountEdits(kRoomOfRemovedLink) + "; RETURN NULL; END $$");
  connection.Execute(
      "CREATE OR REPLACE FUNCTION CORVALO_USER_DEPARTED() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN " +
      kKeepDepartedUser + "; RETURN NULL; END $$");
  connection.Execute(
      "CREATE OR REPLACE TRIGGER TR_CHAT_EDIT AFTER UPDATE OR DELETE ON CHAT"
      " FOR EACH ROW EXECUTE FUNCTION CORVALO_CHAT_EDITED()");
  connection.Execute(
      "CREATE OR REPLACE TRIGGER TR_ROOM_CHAT_EDIT AFTER DELETE ON ROOM_CHAT"
      " FOR EACH ROW EXECUTE FUNCTION CORVALO_LINK_REMOVED()");
  connection.Execute(
      "CREATE OR REPLACE TRIGGER TR_USERS_DEPART AFTER DELETE ON USERS"
      " FOR EACH ROW EXECUTE FUNCTION CORVALO_USER_DEPARTED()");
}

// A database whose ROOM_EVENT or ROOM_EVENT_TALLY was just created (one
// written before they existed) gets their rows from the events it holds,
// before the triggers that keep them.
void FillRoomEvents(db::Connection& connection, bool events_created, bool tally_created) {
  if (events_created) {
    connection.Execute(std::string("INSERT INTO ROOM_EVENT (") + kRoomEventColumns +
                       ") SELECT ROOM_CHAT.ID_ROOM, CHAT.ID_CHAT, CHAT.DATE_CREATION, CHAT.ID_USER_FROM,"
                       " CHAT.ID_USER_TO FROM ROOM_CHAT INNER JOIN CHAT ON CHAT.ID_CHAT = ROOM_CHAT.ID_CHAT");
  }
  if (!events_created && !tally_created) return;
  connection.Execute("DELETE FROM ROOM_EVENT_TALLY");
  connection.Execute(
      "INSERT INTO ROOM_EVENT_TALLY (ID_ROOM, ID_USER, EVENTS) SELECT ID_ROOM, ID_USER, COUNT(*) FROM"
      " (SELECT ID_ROOM, COALESCE(ID_USER_TO, " +
      std::to_string(kPublicTally) +
      ") AS ID_USER FROM ROOM_EVENT UNION ALL SELECT ID_ROOM, ID_USER_FROM FROM ROOM_EVENT"
      " WHERE ID_USER_TO IS NOT NULL AND ID_USER_FROM IS NOT NULL AND ID_USER_FROM <> ID_USER_TO) T"
      " GROUP BY ID_ROOM, ID_USER");
}

// The copies the host computes from a column (store/schema/name_key.h,
// store/schema/search_fold.h): a copy goes with its row, or when the column
// changes, and is made again at the next start.
struct Computed {
  const char* table;                 // USERS
  const char* key;                   // its key column, the copy's key too
  std::vector<const char*> columns;  // the columns the copy is made from
  const char* copies;                // the table of the copies
};
const Computed kComputed[] = {{"USERS", "ID_USER", {"USERNAME", "FIRSTNAME", "LASTNAME"}, "USER_NAME_KEY"},
                              {"CHAT", "ID_CHAT", {"TEXT"}, "CHAT_FOLDED"}};

std::string ColumnList(const Computed& computed) {
  std::string list;
  for (const char* column : computed.columns) list += std::string(column) + ", ";
  return list + computed.key;
}

std::string DropCopy(const Computed& computed) {
  return std::string("DELETE FROM ") + computed.copies + " WHERE " + computed.key + " = OLD." + computed.key;
}

// Whether the UPDATE's row changed a copied column or the key; `distinct`
// is the engine's null-safe inequality.
std::string CopyOutdated(const Computed& computed, const char* distinct) {
  std::string changed;
  for (const char* column : computed.columns) {
    changed += std::string("OLD.") + column + " " + distinct + " NEW." + column + " OR ";
  }
  return changed + "OLD." + computed.key + " " + distinct + " NEW." + computed.key;
}

void CreateSqliteCopyTriggers(db::Connection& connection) {
  for (const Computed& computed : kComputed) {
    const std::string name = std::string("TR_") + computed.table + "_COPY_";
    connection.Execute("CREATE TRIGGER IF NOT EXISTS " + name + "0 AFTER DELETE ON " + computed.table + " BEGIN " +
                       DropCopy(computed) + "; END");
    connection.Execute("CREATE TRIGGER IF NOT EXISTS " + name + "1 AFTER UPDATE OF " + ColumnList(computed) + " ON " +
                       computed.table + " WHEN " + CopyOutdated(computed, "IS NOT") + " BEGIN " + DropCopy(computed) +
                       "; END");
  }
}

void CreatePostgresqlCopyTriggers(db::Connection& connection) {
  for (const Computed& computed : kComputed) {
    const std::string function = std::string("CORVALO_") + computed.copies + "_OUTDATED()";
    connection.Execute("CREATE OR REPLACE FUNCTION " + function + " RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN " +
                       DropCopy(computed) + "; RETURN NULL; END $$");
    const std::string name = std::string("TR_") + computed.table + "_COPY_";
    connection.Execute("CREATE OR REPLACE TRIGGER " + name + "0 AFTER DELETE ON " + computed.table +
                       " FOR EACH ROW EXECUTE FUNCTION " + function);
    connection.Execute("CREATE OR REPLACE TRIGGER " + name + "1 AFTER UPDATE OF " + ColumnList(computed) + " ON " +
                       computed.table + " FOR EACH ROW WHEN (" + CopyOutdated(computed, "IS DISTINCT FROM") +
                       ") EXECUTE FUNCTION " + function);
  }
}

// The rows of `computed` that have no copy, `kBatch` at a time so that a
// long history is never read into memory at once; `copy` writes each from
// its key and its first copied column.
void FillCopies(db::Connection& connection, const Computed& computed,
                const std::function<void(int32_t, const std::string&)>& copy) {
  constexpr int kBatch = 1000;
  const std::string sql = std::string("SELECT T.") + computed.key + ", T." + computed.columns[0] + " FROM " +
                          computed.table + " T WHERE T." + computed.key + " > ? AND NOT EXISTS (SELECT 1 FROM " +
                          computed.copies + " C WHERE C." + computed.key + " = T." + computed.key + ") ORDER BY T." +
                          computed.key + " LIMIT " + std::to_string(kBatch);
  int32_t after = std::numeric_limits<int32_t>::min();
  for (;;) {
    std::vector<std::pair<int32_t, std::string>> rows;
    {
      auto read = connection.Query(sql, {automation::Variant(after)});
      for (; !read->Eof(); read->MoveNext()) {
        rows.emplace_back(read->Field(size_t{0}).ToInt32(), read->Field(size_t{1}).ToText());
      }
    }
    for (const auto& [key, text] : rows) copy(key, text);
    if (rows.size() < static_cast<size_t>(kBatch)) return;
    after = rows.back().first;
  }
}

// The keys and folded texts the database lacks: every row on the first
// start after they were added, then those written by hand since.
// `sessions_upgraded`: SITE_SESSION got its NAME_KEY just now, and the holds
// of SITE_NAME_HOLDER, which name its sessions' chat names as typed, are
// keyed anew (of holds whose names collide, one is kept).
void FillComputedCopies(db::Connection& connection, bool sessions_upgraded) {
  using automation::Variant;
  FillCopies(connection, kComputed[0], [&](int32_t id, const std::string&) { StoreUserNameKey(connection, id); });
  FillCopies(connection, kComputed[1], [&](int32_t id, const std::string& text) {
    connection.Execute("INSERT INTO CHAT_FOLDED (ID_CHAT, FOLDED_TEXT) VALUES (?, ?)",
                       {Variant(id), Variant(SearchFold(text))});
  });
  struct Named {
    const char* select;
    const char* update;
  };
  const Named named[] = {
      {"SELECT ID_SESSION, CHATNAME FROM SITE_SESSION WHERE NAME_KEY IS NULL AND KIND = 'C' AND CHATNAME IS NOT NULL",
       "UPDATE SITE_SESSION SET NAME_KEY = ? WHERE ID_SESSION = ?"},
      {"SELECT ID_BAN, BAN_VALUE FROM SITE_BAN WHERE NAME_KEY IS NULL AND KIND = 'N'",
       "UPDATE SITE_BAN SET NAME_KEY = ? WHERE ID_BAN = ?"},
  };
  for (const Named& each : named) {
    std::vector<std::pair<Variant, std::string>> rows;
    {
      auto read = connection.Query(each.select);
      for (; !read->Eof(); read->MoveNext()) rows.emplace_back(read->Field(size_t{0}), read->Field(size_t{1}).ToText());
    }
    for (const auto& [id, name] : rows) connection.Execute(each.update, {Variant(NameKey(name)), id});
  }
  if (!sessions_upgraded) return;
  std::vector<std::vector<Variant>> holds;
  {
    auto read = connection.Query("SELECT USERNAME, ID_SESSION, DATE_TAKEN FROM SITE_NAME_HOLDER");
    for (; !read->Eof(); read->MoveNext()) {
      holds.push_back(
          {Variant(NameKey(read->Field(size_t{0}).ToText())), read->Field(size_t{1}), read->Field(size_t{2})});
    }
  }
  connection.Execute("DELETE FROM SITE_NAME_HOLDER");
  std::vector<std::string> keyed;
  for (const std::vector<Variant>& hold : holds) {
    const std::string key = hold[0].ToText();
    if (std::find(keyed.begin(), keyed.end(), key) != keyed.end()) continue;
    keyed.push_back(key);
    connection.Execute("INSERT INTO SITE_NAME_HOLDER (USERNAME, ID_SESSION, DATE_TAKEN) VALUES (?, ?, ?)", hold);
  }
}

// The tables whose changes end what a host holds of the sessions
// (store/site/held_sessions.h).
constexpr const char* kSessionTables[] = {"SITE_SESSION", "SITE_NAME_HOLDER", "SITE_BAN"};

// SQLite has no notification: SITE_SESSION_VERSION, one row (ID 1), holds a
// number that its triggers move with every row of kSessionTables changed,
// for a host's change listener to poll (db/sqlite_change_watch.h).
// PostgreSQL notifies instead and has no such table.
const Table kSessionVersion = {
    "SITE_SESSION_VERSION", {{"ID", "INTEGER", false}, {"VERSION", "INTEGER", false}}, "ID", {}};

// On PostgreSQL the triggers also notify the room's change to every host
// (db/change_listener.h), once the writing transaction commits; the payload
// names the schema, as the channel is the database's.
void CreatePostgresqlTriggers(db::Connection& connection) {
  connection.Execute(
      std::string("CREATE OR REPLACE FUNCTION CORVALO_ROOM_CHANGED(p_room INTEGER, p_schema TEXT) RETURNS VOID"
                  " LANGUAGE plpgsql AS $$ BEGIN"
                  " INSERT INTO ROOM_VERSION (ID_ROOM, VERSION) VALUES (p_room, 1)"
                  " ON CONFLICT (ID_ROOM) DO UPDATE SET VERSION = ") +
      kNextVersion +
      ";"
      " PERFORM pg_notify('" +
      std::string(kRoomChannel) +
      "', p_schema || ' ' || p_room);"
      " END $$");
  connection.Execute(
      "CREATE OR REPLACE FUNCTION CORVALO_ROOM_ROW_CHANGED() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
      " IF TG_OP = 'DELETE' THEN PERFORM CORVALO_ROOM_CHANGED(OLD.ID_ROOM, TG_TABLE_SCHEMA);"
      " ELSE PERFORM CORVALO_ROOM_CHANGED(NEW.ID_ROOM, TG_TABLE_SCHEMA); END IF;"
      " RETURN NULL; END $$");
  connection.Execute(
      "CREATE OR REPLACE FUNCTION CORVALO_USER_ROW_CHANGED() RETURNS trigger LANGUAGE plpgsql AS $$"
      " DECLARE v_user INTEGER; v_room INTEGER; BEGIN"
      " IF TG_OP = 'DELETE' THEN v_user := OLD.ID_USER; ELSE v_user := NEW.ID_USER; END IF;"
      " FOR v_room IN SELECT ID_ROOM FROM ROOM_CHATUSER WHERE ID_USER = v_user LOOP"
      " PERFORM CORVALO_ROOM_CHANGED(v_room, TG_TABLE_SCHEMA); END LOOP;"
      " RETURN NULL; END $$");
  // Whatever changes the sessions, their names' holds or the bans: a held
  // session (store/site/held_sessions.h) is read again.
  connection.Execute(
      "CREATE OR REPLACE FUNCTION CORVALO_SESSIONS_CHANGED() RETURNS trigger LANGUAGE plpgsql AS $$"
      " BEGIN PERFORM pg_notify('" +
      std::string(kRoomChannel) + "', TG_TABLE_SCHEMA || ' S'); RETURN NULL; END $$");
  for (const char* table : kSessionTables) {
    connection.Execute(std::string("CREATE OR REPLACE TRIGGER TR_") + table +
                       "_SEEN AFTER INSERT OR UPDATE OR DELETE ON " + table +
                       " FOR EACH STATEMENT EXECUTE FUNCTION CORVALO_SESSIONS_CHANGED()");
  }
  for (const Followed& followed : kFollowed) {
    // PostgreSQL names an event once: the columns of every UPDATE OF go
    // into one.
    std::string events;
    std::string updated;
    for (const std::string_view event : followed.events) {
      if (event.starts_with("UPDATE OF ")) {
        updated += (updated.empty() ? "" : ", ") + std::string(event.substr(10));
        continue;
      }
      if (!events.empty()) events += " OR ";
      events += event;
    }
    if (!updated.empty()) events += " OR UPDATE OF " + updated;
    connection.Execute(std::string("CREATE OR REPLACE TRIGGER TR_") + followed.table + "_SEEN AFTER " + events +
                       " ON " + followed.table + " FOR EACH ROW EXECUTE FUNCTION " +
                       (followed.names_room ? "CORVALO_ROOM_ROW_CHANGED()" : "CORVALO_USER_ROW_CHANGED()"));
  }
}

// Event numbers on PostgreSQL (store/schema/next_id.h), raised to the largest
// number the database holds or ever held, for a database that had none.
void CreateEventSequence(db::Connection& connection) {
  connection.Execute("CREATE SEQUENCE IF NOT EXISTS CHAT_ID_SEQ AS INTEGER MINVALUE 1 MAXVALUE 2147483647 NO CYCLE");
  connection.Query(
      "SELECT setval('CHAT_ID_SEQ', HIGH) FROM (SELECT GREATEST("
      " (SELECT COALESCE(MAX(ID_CHAT), 0) FROM CHAT), (SELECT COALESCE(MAX(ID_CHAT), 0) FROM ROOM_CHAT),"
      " (SELECT COALESCE(MAX(LAST_VALUE), 0) FROM COUNTERS WHERE NAME = 'CHAT.ID_CHAT')) AS HIGH) MARK"
      " WHERE HIGH > (SELECT CASE WHEN is_called THEN last_value ELSE last_value - 1 END FROM CHAT_ID_SEQ)");
}

std::string ColumnDefinition(const Column& column, Engine engine) {
  std::string sql = column.name;
  const std::string type = column.type;
  const std::string length = std::to_string(type == "FLAG" ? 1 : kTextColumnLength);
  if (type == "INTEGER") {
    sql += " INTEGER";
  } else if (type == "LONGTEXT") {
    sql += " TEXT";
  } else if (type == "DATE") {
    sql += engine == Engine::kPostgresql ? " TIMESTAMP(0) WITHOUT TIME ZONE" : " TIMESTAMP";
  } else {
    sql += " VARCHAR(" + length + ")";
  }
  if (!column.nullable) sql += " NOT NULL";
  // SQLite ignores declared lengths: the check makes it refuse long texts too.
  if (engine == Engine::kSqlite && (type == "TEXT" || type == "FLAG")) {
    sql += std::string(" CHECK (length(") + column.name + ") <= " + length + ")";
  }
  return sql;
}

std::string CreateTableSql(const Table& table, Engine engine) {
  std::string sql = "CREATE TABLE ";
  sql += table.name;
  sql += " (";
  for (size_t i = 0; i < table.columns.size(); ++i) {
    if (i > 0) sql += ", ";
    sql += ColumnDefinition(table.columns[i], engine);
  }
  if (table.key != nullptr) {
    sql += ", PRIMARY KEY (";
    sql += table.key;
    sql += ")";
  }
  for (const char* unique : table.unique) {
    sql += ", UNIQUE (";
    sql += unique;
    sql += ")";
  }
  sql += ")";
  return sql;
}

// The columns of a table as the engine reports them, folded to lower case;
// empty when the table does not exist.
std::vector<std::string> ExistingColumns(db::Connection& connection, const std::string& table) {
  std::unique_ptr<db::Recordset> rows;
  if (connection.engine() == Engine::kSqlite) {
    rows = connection.Query("SELECT name FROM pragma_table_info(?)", {automation::Variant(table)});
  } else {
    rows = connection.Query(
        "SELECT column_name FROM information_schema.columns"
        " WHERE table_schema = current_schema() AND table_name = ?",
        {automation::Variant(automation::FoldCase(table))});
  }
  std::vector<std::string> columns;
  for (; !rows->Eof(); rows->MoveNext()) {
    columns.push_back(automation::FoldCase(rows->Field(size_t{0}).ToText()));
  }
  std::sort(columns.begin(), columns.end());
  return columns;
}

std::vector<std::string> ExpectedColumns(const Table& table) {
  std::vector<std::string> columns;
  for (const Column& column : table.columns) columns.push_back(automation::FoldCase(column.name));
  std::sort(columns.begin(), columns.end());
  return columns;
}

// Address bans stored before their ranges were (or by hand) get them from
// their value; a value that is no address keeps none and matches nothing.
void FillAddressBanRanges(db::Connection& connection) {
  struct Pending {
    int32_t id;
    AddressRange range;
  };
  std::vector<Pending> pending;
  {
    auto rows = connection.Query("SELECT ID_BAN, BAN_VALUE FROM SITE_BAN WHERE KIND = 'A' AND RANGE_FIRST IS NULL");
    for (; !rows->Eof(); rows->MoveNext()) {
      if (std::optional<AddressRange> range = ParseAddressRange(rows->Field(size_t{1}).ToText())) {
        pending.push_back({rows->Field(size_t{0}).ToInt32(), std::move(*range)});
      }
    }
  }
  for (const Pending& ban : pending) {
    connection.Execute("UPDATE SITE_BAN SET BAN_VALUE = ?, RANGE_FIRST = ?, RANGE_LAST = ? WHERE ID_BAN = ?",
                       {automation::Variant(ban.range.text), automation::Variant(ban.range.first),
                        automation::Variant(ban.range.last), automation::Variant(ban.id)});
  }
}

void CreateSqliteSessionVersion(db::Connection& connection) {
  const std::vector<std::string> existing = ExistingColumns(connection, kSessionVersion.name);
  if (existing.empty()) {
    connection.Execute(CreateTableSql(kSessionVersion, Engine::kSqlite));
  } else if (existing != ExpectedColumns(kSessionVersion)) {
    throw SchemaError(std::string("table ") + kSessionVersion.name + " exists with other columns (" +
                      JoinNames(existing) + "); expected " + JoinNames(ExpectedColumns(kSessionVersion)));
  }
  connection.Execute("INSERT OR IGNORE INTO SITE_SESSION_VERSION (ID, VERSION) VALUES (1, 0)");
  const std::vector<const char*> events = {"INSERT", "UPDATE", "DELETE"};
  for (const char* table : kSessionTables) {
    for (size_t i = 0; i < events.size(); ++i) {
      connection.Execute(std::string("CREATE TRIGGER IF NOT EXISTS TR_") + table + "_SEEN_" + std::to_string(i) +
                         " AFTER " + events[i] + " ON " + table +
                         " BEGIN UPDATE SITE_SESSION_VERSION SET VERSION = VERSION % 2147483647 + 1; END");
    }
  }
}

}  // namespace

const std::vector<std::string>& TableNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const Table& table : Tables()) out.emplace_back(table.name);
    return out;
  }();
  return names;
}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

bool CreateSchema(db::Connection& connection, const Seed& seed) {
  db::WriteTransaction transaction(connection, {});
  // PostgreSQL lets two sessions create the same table at once until one of
  // them fails on the catalog's keys; a lock of this schema held to the end
  // of the transaction makes the second run wait, then find the tables.
  if (connection.engine() == Engine::kPostgresql) {
    connection.Execute("SELECT pg_advisory_xact_lock(" + std::to_string(kSchemaLockClass) +
                       ", hashtext(COALESCE(current_schema(), '')))");
  }
  bool created_rooms = false;
  bool created_events = false;
  bool created_tally = false;
  bool sessions_upgraded = false;
  for (const Table& table : Tables()) {
    std::vector<std::string> existing = ExistingColumns(connection, table.name);
    if (!existing.empty() && existing != ExpectedColumns(table)) {
      // A database made before some columns were added gets them.
      std::vector<std::string> earlier;
      std::vector<const Column*> added;
      for (const Column& column : table.columns) {
        const std::string name = automation::FoldCase(column.name);
        if (column.added && !std::binary_search(existing.begin(), existing.end(), name)) {
          added.push_back(&column);
        } else {
          earlier.push_back(name);
        }
      }
      std::sort(earlier.begin(), earlier.end());
      if (!added.empty() && earlier == existing) {
        for (const Column* column : added) {
          connection.Execute(std::string("ALTER TABLE ") + table.name + " ADD COLUMN " +
                             ColumnDefinition(*column, connection.engine()));
        }
        sessions_upgraded = sessions_upgraded || std::string_view(table.name) == "SITE_SESSION";
        existing = ExpectedColumns(table);
      }
    }
    if (existing.empty()) {
      connection.Execute(CreateTableSql(table, connection.engine()));
      const std::string_view name = table.name;
      created_rooms = created_rooms || name == "ROOM";
      created_events = created_events || name == "ROOM_EVENT";
      created_tally = created_tally || name == "ROOM_EVENT_TALLY";
    } else if (existing != ExpectedColumns(table)) {
      throw SchemaError(std::string("table ") + table.name + " exists with other columns (" + JoinNames(existing) +
                        "); expected " + JoinNames(ExpectedColumns(table)));
    }
  }
  for (const Index& index : kIndexes) {
    connection.Execute(std::string("CREATE INDEX IF NOT EXISTS ") + index.name + " ON " + index.definition);
  }
  FillRoomEvents(connection, created_events, created_tally);
  FillAddressBanRanges(connection);
  if (connection.engine() == Engine::kPostgresql) {
    CreateEventSequence(connection);
    CreatePostgresqlTriggers(connection);
    CreatePostgresqlRoomEventTriggers(connection);
    CreatePostgresqlCopyTriggers(connection);
    CreatePostgresqlEditTriggers(connection);
    CreatePostgresqlUserNameTriggers(connection);
  } else {
    CreateSqliteTriggers(connection);
    CreateSqliteRoomEventTriggers(connection);
    CreateSqliteEditTriggers(connection);
    CreateSqliteUserNameTriggers(connection);
    CreateSqliteSessionVersion(connection);
    CreateSqliteCopyTriggers(connection);
  }
  FillComputedCopies(connection, sessions_upgraded);
  if (created_rooms && seed) seed(connection);
  transaction.Commit();
  return created_rooms;
}

}  // namespace corvalo::store
