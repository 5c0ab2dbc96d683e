// Room entry's answer: the first request of a visit. The entry itself
// (registration, presence, the entering event) is the action's
// (actions/room_entry.cc); this answers with the page that opens the chat
// window, or says why it cannot.
#include <string>

#include "core/vintalk.h"
#include "host/html_encode.h"
#include "host/script_encode.h"

namespace corvalo::core {

void Vintalk::ShowEntryAnswer(int32_t room, const store::EntryResult& entry) {
  // No name, or the name was given up elsewhere meanwhile (the site's
  // logout): back to where the visitor registers.
  if (entry.outcome == store::EntryOutcome::kNoVisitor) {
    WriteLine("<script>alert('" + host::ScriptStringEncode(Label("12")) + "');</script>");
    WriteLine("<body onload='document.BACK.submit();'>");
    WriteLine("<form name='BACK' method='POST' action='" + host::HtmlEncode(close_action_href_) + "'>");
    WriteLine("<input type=hidden name='empty'>");
    WriteLine("</form>");
    WriteLine("</body>");
    WriteLine("</HTML>");
    return;
  }
  const std::string room_text = std::to_string(room);
  const int32_t index = entry.first_index;
  using store::EntryOutcome;

  switch (entry.outcome) {
    case EntryOutcome::kEntered: {
      const std::string script = host::HtmlEncode(Request().ServerVariable("SCRIPT_NAME"));
      WriteLine("<body onload='javascript:document.REDIRECT_FRAME.submit();'>");
      WriteLine("<form name='REDIRECT_FRAME' method='POST' action='" + script + "'>");
      WriteLine("<input type=hidden name='QUERY' value='CHAT_FRAME'>");
      WriteLine("<input type=hidden name='ID_ROOM' value='" + room_text + "'>");
      WriteLine("<input type=hidden name='ID_CHAT_INDEX' value='" + std::to_string(index) + "'>");
      WriteLine("</form>");
      WriteLine("</body>");
      break;
    }
    case EntryOutcome::kNoSuchRoom:
    case EntryOutcome::kNameInUse: {
      // Output B: why entry is refused, and the way back.
      WriteLine("<body>");
      Write(Label(entry.outcome == EntryOutcome::kNoSuchRoom ? "14" : "13"));
      WriteLine("<BR>");
      if (!close_action_href_.empty()) {
        WriteLine("<a href=\"javascript:top.open('" + host::HtmlEncode(host::ScriptStringEncode(close_action_href_)) +
                  "','_self');\">" + Label("15") + "</a>");
      } else {
        WriteLine("<a href='javascript:top.close();'>" + Label("15") + "</a>");
      }
      WriteLine("</body>");
      break;
    }
    case EntryOutcome::kNoVisitor:
      break;  // answered above
  }
  WriteLine("</HTML>");
}

}  // namespace corvalo::core
