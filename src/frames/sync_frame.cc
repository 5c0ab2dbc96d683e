// The synchronisation frame, the heartbeat of a chat window: it reloads
// itself every RefreshRate milliseconds, reloads the message list when the
// room holds a newer message, the user list when the room's presence has
// changed, and reports every user silent for longer than UserTimeOut. It is
// the most frequent request of all: the room's state comes from memory while
// the database confirms it (store/chat/held_room_states.h).
#include <algorithm>
#include <string>

#include "core/timeout_rule.h"
#include "core/vintalk.h"
#include "core/window_contract.h"
#include "db/db_error.h"
#include "host/html_encode.h"
#include "store/chat/held_room_states.h"
#include "store/chat/presence.h"

namespace corvalo::core {

void Vintalk::ShowSync() {
  const int32_t room_number = RequestNumber("ID_ROOM");
  // A value the browser carries that does not read as a date counts as absent,
  // so the window goes on rather than falling silent.
  std::optional<automation::DateTime> last_event = automation::DateTime::Parse(Request().Value("DATE_LASTEVENT"));
  const std::string index = std::to_string(RequestNumber("ID_CHAT_INDEX"));
  const std::string room = std::to_string(room_number);
  const std::string script = host::HtmlEncode(Request().ServerVariable("SCRIPT_NAME"));

  for (const char* line : {"<HTML>", "<HEAD>", "<SCRIPT LANGUAGE='JavaScript'>", "function Auto_Refresh(){",
                           "    document.FormAutoRefresh.submit();", "    return;", "}", "</SCRIPT>", "</HEAD>"}) {
    WriteLine(line);
  }
  WriteLineOf({"<BODY bgcolor=", host::HtmlEncode(Color("SEARCH_BG")), ">"});
  // Whatever happens to the database, the page ends with its polling form:
  // the window tries again at its next beat.
  // The connection is opened only when the room's state is not held.
  std::unique_ptr<db::Connection> connection;
  const auto open = OpenerInto(connection);
  std::optional<store::SyncState> read;
  try {
    // Without the visitor's session a state, even held, cannot tell whether
    // the visitor is still in the room.
    if (database_unavailable_) {
      open();
    } else {
      read = store::ReadSyncStateHeld(open, connect_string_, room_number, user_name_);
    }
  } catch (const db::DbError& e) {
    Server().Log(std::string("the heartbeat cannot read the room: ") + e.what());
    Write("Base de donnée indisponible.");
    WritePollingForm(room, index, last_event);
    return;
  }
  if (!read) {  // openConnection said why
    WritePollingForm(room, index, last_event);
    return;
  }
  const store::SyncState& state = *read;
  // An open window keeps its visitor present: the last visit is renewed a
  // few times per UserTimeOut, so a window closed is reported by the others
  // within UserTimeOut and a quarter, while one that only reads stays.
  bool renewed = false;
  if (state.visitor_last_visit) {
    const int32_t renew_after = std::max(1, user_time_out_ / 4);
    const automation::DateTime now = Server().Now();
    if (now.seconds() - state.visitor_last_visit->seconds() >= renew_after) {
      if (!connection) connection = openConnection();
      if (connection) {
        try {
          renewed =
              store::RenewVisit(*connection, room_number, user_name_, now.AddSeconds(1 - renew_after), ServerClock());
        } catch (const db::DbError& e) {
          Server().Log(std::string("the heartbeat cannot renew the visit: ") + e.what());
        }
      }
    }
  }
  if (connection) connection->Close();
  if (state.visitor == store::Presence::kAbsent) {
    chatClose();
  } else {
    if (state.visitor == store::Presence::kTakingPart) {
      // The heartbeat is declared before the list and the user list: a first
      // answer that arrives while the browser has not yet made those frames
      // would fail on the scripts below that reach into them. Such a load stops
      // here and comes again a moment later.
      WriteLineOf({"<SCRIPT>if (parent!=self && (!parent.", window::kListFrame, " || !parent.", window::kUsersFrame,
                   ")){setTimeout(function(){location.replace(location.href);},200);window.stop();}</SCRIPT>"});
      WriteLineOf({"<form name='DISPLAY_LIST' method='POST' action='", script, "' target='", window::kListFrame, "'>"});
      WriteLine("<input type=hidden name='QUERY' value='CHAT_MSG_LIST'>");
      WriteLineOf({"<input type=hidden name='ID_ROOM' value='", room, "'>"});
      WriteLineOf({"<input type=hidden name='ID_CHAT_INDEX' value='", index, "'>"});
      WriteLine("</form>");
      WriteLine("<SCRIPT LANGUAGE='JavaScript'>");
      const std::string list_form = window::InFrame(window::kListFrame, window::kRefreshForm);
      WriteOf({"if (", list_form, "!=null){"});
      WriteLineOf({"    var ", window::kLastEventField, ";"});
      WriteLineOf({"    ", window::kLastEventField, " = ",
                   window::InFrame(window::kListFrame, window::kRefreshForm, window::kLastEventField), ".value"});
      // A message removed or changed leaves the newest number as it was:
      // the list is reloaded when it was read before the change.
      const std::string edits = window::InFrame(window::kListFrame, window::kRefreshForm, window::kEditsField);
      WriteLineOf({"    if (", window::kLastEventField, "<", std::to_string(state.newest), " || (", edits, " && ",
                   edits, ".value!='", std::to_string(state.edits), "')){"});
      WriteLine("        document.DISPLAY_LIST.submit();");
      WriteLine("    }");
      WriteLine("}");
      WriteLine("</SCRIPT>");

      const automation::DateTime room_time = state.RoomStamp();
      if (!last_event || last_event->seconds() - room_time.seconds() < 0) {
        WriteLine("<SCRIPT LANGUAGE='JavaScript'>");
        const std::string users_form = window::InFrame(window::kUsersFrame, window::kRefreshForm);
        WriteOf({"if (", users_form, "!=null){"});
        WriteLineOf({"        ", users_form, ".submit();"});
        WriteLine("}");
        WriteLine("</SCRIPT>");
        // A change later in this same second would carry the same stamp and
        // go unseen; until the second is over, carry the one before it, so
        // that the next load reloads the user list once more.
        const automation::DateTime this_second = Server().Now();
        last_event = room_time.seconds() < this_second.seconds() ? room_time : room_time.AddSeconds(-1);
      }
    }
    WriteLineOf({"<form name='form_quit' method='post' action='", script, "' target='", window::kHiddenFrame, "'>"});
    WriteLine("<input type='hidden' name='QUERY' value='CHAT_QUIT'>");
    WriteLineOf({"<input type=hidden NAME='ID_ROOM' value='", room, "'>"});
    WriteLine("<input type=hidden NAME='ID_USER'>");
    WriteLineOf({"<input type=hidden NAME='ID_CHAT_INDEX' value='", index, "'>"});
    WriteLineOf({"<input type=hidden NAME='FRAME_SRC' value='", window::kSyncFrame, "'>"});
    WriteLine("</form>");
    const automation::DateTime now = Server().Now();
    for (const store::SyncState::Row& row : state.present) {
      if (!HasTimedOut(row.last_visit, user_time_out_, now)) continue;
      if (renewed && row.id_user == state.visitor_id) continue;  // its visit was renewed just now
      WriteLine("<SCRIPT>");
      WriteLineOf({"document.form_quit.ID_USER.value='", std::to_string(row.id_user), "';"});
      Write("document.form_quit.submit();");
      WriteLine("</SCRIPT>");
    }
  }
  WritePollingForm(room, index, last_event);
}

void Vintalk::WritePollingForm(const std::string& room, const std::string& index,
                               const std::optional<automation::DateTime>& last_event) {
  const std::string script = host::HtmlEncode(Request().ServerVariable("SCRIPT_NAME"));
  WriteOf({"<FORM NAME='", window::kPollingForm, "' method='POST' action='", script, "'>"});
  WriteLine("<input type='hidden' name='QUERY' value='CHAT_SYNC'>");
  WriteLineOf({"<input type='hidden' name='ID_ROOM' value='", room, "'>"});
  WriteLineOf({"<input type='hidden' name='DATE_LASTEVENT' value='",
               last_event ? host::HtmlEncode(last_event->ToText()) : std::string(), "'>"});
  WriteLineOf({"<input type=hidden name='ID_CHAT_INDEX' value='", index, "'>"});
  WriteLine("</FORM>");
  WriteLine("<SCRIPT>");
  WriteLineOf({"setTimeout('Auto_Refresh()',", std::to_string(refresh_rate_), ")"});
  WriteLine("</SCRIPT>");
  WriteLine("</BODY>");
  WriteLine("</HTML>");
}

}  // namespace corvalo::core
