// The frameset of the chat window: twelve frames, each the same page again
// with its own QUERY, the room number and the message index, and a watchdog
// that loads the heartbeat or the list again when it has not answered for
// three refresh periods (a lost answer would otherwise silence the window).
#include <string>

#include "core/vintalk.h"
#include "core/window_contract.h"
#include "host/html_encode.h"

namespace corvalo::core {

// Writes the chat window as nested framesets: border strips around the edge, then header, search,
// sync and column strips, then the list above the form and the users. ShowFrame turns room and
// index into numbers, appends them to the frame addresses, and has WriteWatchdog write its script
// first. That script stays in this outer page and checks the sync and list frames on a timer. The
// frames find one another by name, through the window constants.
void Vintalk::ShowFrame() {
  const std::string room = std::to_string(RequestNumber("ID_ROOM"));
  const std::string index = std::to_string(RequestNumber("ID_CHAT_INDEX"));
  const std::string s = host::HtmlEncode(Request().ServerVariable("SCRIPT_NAME"));
  const bool msie = Request().ServerVariable("HTTP_USER_AGENT").find("MSIE") != std::string::npos;
  // b is the thickness of the border strips in pixels, kept as text because it is spliced into
  // ROWS and COLS.
  const std::string b = msie ? "3" : "1";
  const std::string header = msie ? "45" : "50";
  const std::string search = msie ? "25" : "30";
  const std::string columns = msie ? "19" : "22";
  // Starts with & because QUERY comes first: room 5 and index 120 give
  // ?QUERY=CHAT_HEADER&ID_ROOM=5&ID_CHAT_INDEX=120.
  const std::string frame_params = "&ID_ROOM=" + room + "&ID_CHAT_INDEX=" + index;

  // Must come before the first FRAMESET, since an HTML parser drops SCRIPT tags inside or after
  // one.
  WriteWatchdog();
  WriteLine("<FRAMESET ROWS='" + b + ",*," + b + "' FRAMESPACING=0 FRAMEBORDER=NO BORDER=0>");
  WriteLine("     <FRAME NAME='TBORDER'  SRC='" + s +
            "?QUERY=BORDER' MARGINHEIGHT=0 MARGINWIDTH=0 NORESIZE SCROLLING=NO>");
  WriteLine("     <FRAMESET COLS='" + b + ",*," + b + "' FRAMESPACING=0 FRAMEBORDER=NO BORDER=0>");
  WriteLine("         <FRAME NAME='LBORDER'  SRC='" + s +
            "?QUERY=BORDER' MARGINHEIGHT=0 MARGINWIDTH=0 NORESIZE SCROLLING=NO>");
  // Five sizes for five children, in order: header, search, sync, FCOLUMNS and the inner FRAMESET,
  // which takes the rest. Adding or moving a child means changing the sizes with it.
  WriteLine("         <FRAMESET ROWS='" + header + "," + search + ",2," + columns + ",*'>");
  WriteLine("             <FRAME NAME='" + std::string(window::kHeaderFrame) + "' SRC='" + s + "?QUERY=CHAT_HEADER" +
            frame_params + "' MARGINHEIGHT=0 MARGINWIDTH=0 NORESIZE SCROLLING=NO>");
  WriteLine("             <FRAME NAME='" + std::string(window::kSearchFrame) + "' SRC='" + s + "?QUERY=CHAT_SEARCH" +
            frame_params + "' MARGINHEIGHT=0 MARGINWIDTH=0 NORESIZE SCROLLING=NO>");
  WriteLine("             <FRAME NAME='" + std::string(window::kSyncFrame) + "' SRC='" + s + "?QUERY=CHAT_SYNC" +
            frame_params + "' MARGINHEIGHT=0 MARGINWIDTH=0 NORESIZE SCROLLING=NO>");
  WriteLine("             <FRAME NAME='FCOLUMNS' SRC='" + s + "?QUERY=CHAT_MSG_SORT" + frame_params +
            "' MARGINHEIGHT=0 MARGINWIDTH=0 NORESIZE SCROLLING=AUTO>");
  WriteLine("             <FRAMESET ROWS='" + std::to_string(percent_list_size_) + "%," + b + ",*' BORDER=0>");
  WriteLine("                 <FRAME NAME='" + std::string(window::kListFrame) + "' SRC='" + s +
            "?QUERY=CHAT_MSG_LIST" + frame_params + "' MARGINHEIGHT=0 MARGINWIDTH=0 NORESIZE>");
  WriteLine("                 <FRAME NAME='MBORDER'  SRC='" + s +
            "?QUERY=BORDER' MARGINHEIGHT=0 MARGINWIDTH=0 NORESIZE SCROLLING=NO>");
  WriteLine("                 <FRAMESET COLS='60%,40%' FRAMESPACING=0 FRAMEBORDER=NO BORDER=0>");
  WriteLine("                     <FRAME NAME='" + std::string(window::kFormFrame) + "' SRC='" + s +
            "?QUERY=CHAT_MSG_FORM" + frame_params + "' MARGINHEIGHT=0 MARGINWIDTH=0 NORESIZE>");
  WriteLine("                     <FRAME NAME='" + std::string(window::kUsersFrame) + "' SRC='" + s +
            "?QUERY=CHAT_USER_LIST&ID_ROOM=" + room + "' MARGINHEIGHT=0 MARGINWIDTH=0 NORESIZE SCROLLING=NO>");
  WriteLine("                 </FRAMESET>");
  WriteLine("             </FRAMESET>");
  WriteLine("         </FRAMESET>");
  WriteLine("         <FRAME NAME='RBORDER' SRC='" + s +
            "?QUERY=BORDER' MARGINHEIGHT=0 MARGINWIDTH=0 NORESIZE SCROLLING=NO>");
  WriteLine("     </FRAMESET>");
  // The bottom border strip is also the target of the toolbar's connect and disconnect forms and
  // of the message form, so posting them leaves their own pages in place.
  WriteLine("     <FRAME NAME='" + std::string(window::kHiddenFrame) + "' SRC='" + s +
            "?QUERY=BORDER' MARGINHEIGHT=0 MARGINWIDTH=0 NORESIZE SCROLLING=NO>");
  WriteLine("</FRAMESET>");
}

// The period is both the timer interval and a third of the limit. With refresh_rate_ at 0 the
// check runs every 2000 ms and reloads a frame after more than 6000 ms.
void Vintalk::WriteWatchdog() {
  // A frame is well while it is not waiting for an answer and holds its own
  // form; one that has not been well for three periods is loaded again from
  // the address the frameset gave it.
  const std::string period = std::to_string(refresh_rate_ > 0 ? refresh_rate_ : 2000);
  // Frame names are bare keys of the watched object, so they must be valid JavaScript identifiers.
  // The first tick that finds a frame just attaches the listeners and starts its clock. armFrame
  // runs after each load because the pagehide listener goes away with the old page. Resetting
  // lastWell on a reload gives the new request its own three periods. The src address holds no
  // page, order or search text, so a reloaded list starts again at page 1, newest first.
  WriteLines(
      {"<SCRIPT>",
       "var watched = {" + std::string(window::kSyncFrame) + ": '" + window::kPollingForm + "', " + window::kListFrame +
           ": '" + window::kRefreshForm + "'};",
       "var lastWell = {};",
       "function armFrame(frame){",
       "  try { frame.contentWindow.addEventListener('pagehide', function(){ frame.waiting = true; }); } catch (e) {}",
       "}",
       "function watchFrames(){",
       "  var now = new Date().getTime();",
       "  for (var name in watched) {",
       "    var frame = document.getElementsByName(name)[0];",
       "    if (!frame) continue;",
       "    if (!frame.watched) {",
       "      frame.watched = true;",
       "      frame.addEventListener('load', function(){ this.waiting = false; armFrame(this); });",
       "      armFrame(frame);",
       "      lastWell[name] = now;",
       "      continue;",
       "    }",
       "    var doc = null;",
       "    try { doc = frame.contentDocument; } catch (e) {}",
       "    if (!frame.waiting && doc && doc.forms[watched[name]]) { lastWell[name] = now; continue; }",
       "    if (now - lastWell[name] > 3 * " + period + ") {",
       "      lastWell[name] = now;",
       "      frame.waiting = false;",
       "      try { frame.contentWindow.location.replace(frame.getAttribute('src')); }",
       "      catch (e) { frame.src = frame.getAttribute('src'); }",
       "    }",
       "  }",
       "}",
       "setInterval(watchFrames, " + period + ");",
       "</SCRIPT>"});
}

}  // namespace corvalo::core
