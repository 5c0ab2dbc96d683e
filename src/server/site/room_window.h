// The pushed chat window: one page, its script and its style, compiled into
// the executable from site/window (cmake/EmbedWindow.cmake).
//
// The page is the same for every room and visitor: its script reads the room
// from its own address (/room/N), enters it, follows /room/N/events and acts
// through the JSON requests of docs/api.md. Whoever serves /room/N checks the
// session and the room first; this file only holds the bytes.
//
//   GET /window/room.js?v=VERSION   the script
//   GET /window/room.css?v=VERSION  the style
//
// The page links both with the version of their bytes, so an answer to the
// current version may be kept for a year; any other (or no) version gets the
// current bytes with "no-cache", so an old page never keeps new files.
#ifndef CORVALO_SERVER_SITE_ROOM_WINDOW_H_
#define CORVALO_SERVER_SITE_ROOM_WINDOW_H_

#include <string_view>

#include "server/http/http_message.h"
#include "server/http/router.h"

namespace corvalo::server {

// The compiled-in files; every view is static.
struct RoomWindowFiles {
  std::string_view page;     // HTML, linking the two below with `version`
  std::string_view script;   // JavaScript
  std::string_view style;    // CSS
  std::string_view version;  // hex digits, from the bytes of script and style
};

// Generated at build time.
const RoomWindowFiles& BuiltInRoomWindow();

// Replaces whatever `response` held by the page: 200, text/html, not cached
// (it is shown to signed-in visitors only). Never fails.
void SetRoomWindowPage(HttpResponse& response);

// Registers GET (and so HEAD) /window/room.js and /window/room.css on the
// network threads: they read nothing but memory.
void AddRoomWindowFiles(Router& router);

}  // namespace corvalo::server

#endif  // CORVALO_SERVER_SITE_ROOM_WINDOW_H_
