// The visitor's changes of a room, made with the page's texts and limits: the
// frameset's actions answer with their pages around them, the pushed window's
// requests with JSON (server/site/room_routes.cc).
#include <string>

#include "automation/utf8.h"
#include "core/timeout_rule.h"
#include "core/vintalk.h"
#include "db/db_error.h"
#include "host/random_id.h"
#include "store/chat/event_code.h"
#include "store/chat/room_entry.h"
#include "store/chat/room_events.h"
#include "store/schema/schema.h"

namespace corvalo::core {

store::EntryResult Vintalk::EnterRoom(db::Connection& oConn, int32_t lngID_ROOM) {
  store::EntryRequest request = VisitorEvent<store::EntryRequest>(lngID_ROOM, msg_enter_);
  request.last_name = last_name_;
  request.first_name = first_name_;
  request.email = email_;
  request.shown_before_entry = last_msg_nb_;
  return store::EnterRoom(oConn, request, ServerClock());
}

Vintalk::TypedOutcome Vintalk::PostTyped(db::Connection& connection, int32_t room, int32_t code, int32_t recipient,
                                         const std::string& icon, const std::string& message, int32_t* stored_id) {
  store::NewEvent event;
  event.code = code;
  event.to = code == store::EventCode::kPrivateMessage ? recipient : -1;
  event.icon = icon;
  event.text = message;
  event.room = room;
  event.address = client_address_;
  // Lets the save run again after a failover without storing it twice.
  event.save_key = host::RandomId();
  const size_t limit = max_msg_size_ >= 1 && max_msg_size_ <= 255 ? static_cast<size_t>(max_msg_size_) : 255;
  // Checked where it arrives: nothing reaches the database that it would refuse or cut.
  const bool acceptable = automation::IsValidUtf8(message) && message.find('\0') == std::string::npos &&
                          automation::IsValidUtf8(icon) && icon.find('\0') == std::string::npos &&
                          automation::Utf8Length(icon) <= static_cast<size_t>(store::kTextColumnLength);
  if (!acceptable) return TypedOutcome::kNotSent;
  if (automation::Utf8Length(message) > limit) return TypedOutcome::kTooLong;
  try {
    switch (store::PostMessage(connection, user_name_, client_address_, visitor_check_, event, max_msg_nb_,
                               message_rate_, ServerClock(), stored_id)) {
      case store::PostOutcome::kStored:
        return TypedOutcome::kStored;
      case store::PostOutcome::kRefused:
        return TypedOutcome::kNotSent;
      case store::PostOutcome::kTooMany:
        return TypedOutcome::kTooMany;
    }
  } catch (const db::DbError& e) {
    Server().Log(std::string("a message could not be stored: ") + e.what());
  }
  return TypedOutcome::kDatabaseDown;
}

store::BreakResult Vintalk::TakeBreakIn(db::Connection& connection, int32_t room) {
  // The check and the break are one step: a double click records one break.
  return store::TakeBreak(connection, VisitorEvent<store::BreakRequest>(room, msg_pause_), ServerClock());
}

store::BreakResult Vintalk::ComeBackIn(db::Connection& connection, int32_t room) {
  return store::ComeBack(connection, VisitorEvent<store::BreakRequest>(room, msg_pause_end_), ServerClock());
}

store::LeaveResult Vintalk::LeaveRoom(db::Connection& connection, int32_t room, int32_t leaving, int32_t code,
                                      bool reported_by_sync) {
  store::LeaveRequest request = LeaveBy(code);
  request.id_room = room;
  request.leaving = leaving;
  request.reported_by_sync = reported_by_sync;
  request.timed_out = [this](automation::DateTime last_visit, automation::DateTime now) {
    return HasTimedOut(last_visit, user_time_out_, now);
  };
  return store::Leave(connection, request, ServerClock());
}

}  // namespace corvalo::core
