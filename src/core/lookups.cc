// The chat object's lookups: its identity and clock applied to the store's queries.
#include "core/vintalk.h"
#include "store/chat/chat_lookups.h"
#include "store/chat/presence.h"
#include "store/schema/display_name.h"

namespace corvalo::core {

// Takes no name: the id looked up is that of the object's own user_name_, so the answer follows
// whatever that member holds at the time of the call.
int32_t Vintalk::getID_USER(db::Connection& oConn) { return store::FindUserId(oConn, user_name_); }

std::string Vintalk::getUserName(db::Connection& oConn, int32_t ID_USER) { return store::FindUserName(oConn, ID_USER); }

int32_t Vintalk::getLastIdChat(db::Connection& oConn, int32_t RoomId) { return store::LastChatId(oConn, RoomId); }

automation::DateTime Vintalk::getDATE_LASTEVENT(db::Connection& oConn, int32_t lngID_ROOM) {
  return store::RoomLastEvent(oConn, lngID_ROOM);
}

// The store receives the clock as a callable that reads the server's time when invoked. It
// captures this object, so it must not be kept beyond the object's life.
int16_t Vintalk::ConnectUserRoom(db::Connection& oConn, int32_t lngID_ROOM, int32_t lngID_USER) {
  return store::PlaceUserInRoom(oConn, lngID_ROOM, lngID_USER, ServerClock());
}

int32_t Vintalk::GetCounter(db::Connection& oConn, const std::string& strTABLE, const std::string& strID) {
  return store::NextCounter(oConn, strTABLE, strID);
}

int32_t Vintalk::RegisterUser(db::Connection& oConn, const std::string& strUserName, const std::string& strLastName,
                              const std::string& strFirstName, const std::string& strEmail) {
  return store::AddUser(oConn, strUserName, strLastName, strFirstName, strEmail);
}

int32_t Vintalk::getNbUsers(db::Connection& oConn, int32_t RoomId) {
  return store::CountUsersTakingPart(oConn, RoomId);
}

// An empty first or last name is passed as absent rather than as an empty text. The views refer to
// the members themselves, so they stay valid during the call.
std::string Vintalk::getIdentity() const {
  auto known = [](const std::string& name) {
    return name.empty() ? std::nullopt : std::optional<std::string_view>(name);
  };
  return store::DisplayName(user_name_, known(first_name_), known(last_name_));
}

std::string Vintalk::getUserEmail(db::Connection& oConn, int32_t ID_USER) {
  return store::FindUserEmail(oConn, ID_USER);
}

std::string Vintalk::getIdentityByID(db::Connection& oConn, int32_t ID_USER) {
  return store::FindIdentity(oConn, ID_USER);
}

void Vintalk::deleteUser(db::Connection& oConn, int32_t ID_USER) { store::DeleteUser(oConn, ID_USER); }

// On failure the message is already written to the page and the result is null, so callers must
// test the pointer and need not report the error again.
std::unique_ptr<db::Connection> Vintalk::openConnection() {
  if (database_unavailable_) {  // the site logged why
    Write("Base de donnée indisponible.");
    return nullptr;
  }
  try {
    auto connection = std::make_unique<db::Connection>();
    connection->Open(connect_string_);
    return connection;
  } catch (const std::exception& e) {
    // The page answers that the database is unavailable; the operator learns
    // why (the db layer's messages never carry the connection string).
    Server().Log(std::string("the database cannot be opened: ") + e.what());
    Write("Base de donnée indisponible.");
    return nullptr;
  }
}

// The returned function holds references to this object and to the caller's pointer, so both must
// outlive it. Each call opens a new connection and replaces the one held before; the raw pointer
// it returns is owned by `connection` and is null when opening failed.
std::function<db::Connection*()> Vintalk::OpenerInto(std::unique_ptr<db::Connection>& connection) {
  return [this, &connection]() -> db::Connection* {
    connection = openConnection();
    return connection.get();
  };
}

// Stricter than isUserInRoom: a presence that is neither kTakingPart nor kAbsent gives false here
// and true there.
bool Vintalk::isUserNotPaused(db::Connection& oConn, int32_t lngID_USER, int32_t lngID_ROOM) {
  return store::FindPresence(oConn, lngID_USER, lngID_ROOM) == store::Presence::kTakingPart;
}

bool Vintalk::isUserInRoom(db::Connection& oConn, int32_t lngID_USER, int32_t lngID_ROOM) {
  return store::FindPresence(oConn, lngID_USER, lngID_ROOM) != store::Presence::kAbsent;
}

}  // namespace corvalo::core
