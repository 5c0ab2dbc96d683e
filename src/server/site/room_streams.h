// RoomStreams: the open streams of the pushed windows of one process
// (GET /room/N/events), one hub per room.
//
// A few threads run the rooms' hubs, each room always on the same one. A hub reads its room when the room's
// Mark moves (db/change_listener.h: the process's own writes at once, other
// hosts' by LISTEN/NOTIFY or the SQLite poll; every second while there is no
// Mark), once for all the room's streams: the room's state, the events
// numbered above the last it read, and who is present when that changed.
// Each event and each presence list is encoded once and the same bytes go to
// every stream whose visitor may see it (a private message to its sender and
// recipient only). A stream opened after event K is sent every event above K
// its visitor may see, from the database, on the same thread that sends the
// live ones, so it sees no event twice and misses none, whichever host it
// reached before.
//
// A stream ends with an `end` frame when its visitor is no longer present in
// the room (a quit, a time-out, a removal, the room's removal) or its session
// ended (a logout, a ban). An open stream renews its visitor's last visit as
// the frameset's heartbeat does, a room at a time. When a visitor's last
// stream of this process closes, its last visit is set back past a renewal's
// period, which moves the room's version: every window still open for it, on
// any host, renews it at once. After `grace` the visitor leaves the room
// unless its visit was renewed meanwhile: the database decides, not this
// process's memory. A comment every `keep_alive`
// keeps proxies from closing idle streams.
//
// Thread-safe. The destructor stops the thread; streams still open are left
// to the server, which ends them at its stop.
#ifndef CORVALO_SERVER_SITE_ROOM_STREAMS_H_
#define CORVALO_SERVER_SITE_ROOM_STREAMS_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "server/http/http_message.h"

namespace corvalo::server {

class RoomStreams {
 public:
  struct Settings {
    std::string connect_string;
    std::chrono::milliseconds grace{5000};
    std::chrono::milliseconds keep_alive{15000};
    // How often the rooms' Marks are looked at.
    std::chrono::milliseconds tick{10};
    // Threads the rooms are shared out to (by number), each with its own
    // database connection, so that one room's reads do not wait for another's.
    int threads = 4;
  };

  // The visitor of a stream, as the request that opened it found it.
  struct Viewer {
    int32_t id_user = -1;
    std::string user_name;   // exact, as the chat's lookups take it
    std::string session_id;  // the lobby session, asked again when sessions change
    int32_t floor = 0;       // the lowest event number the visitor may see
    std::string quit_text;   // the text of its leave after its last stream closed
    int32_t max_kept = -1;   // the room's pruning limit
    bool keep_registration = false;
    int32_t renew_after = 15;  // seconds between renewals of the last visit
  };

  // Icon names to their pictures' addresses, for the events' "icon".
  using IconSources = std::map<std::string, std::string, std::less<>>;

  explicit RoomStreams(Settings settings);
  ~RoomStreams();
  RoomStreams(const RoomStreams&) = delete;
  RoomStreams& operator=(const RoomStreams&) = delete;

  // Adds the open `stream` of `viewer` in room `id_room`, which is sent the
  // events above `after` the viewer may see, the room's presence and then
  // what comes. Returns at once; the first frames follow from the hub.
  void Open(int32_t id_room, Viewer viewer, int32_t after, std::shared_ptr<PushStream> stream,
            std::shared_ptr<const IconSources> icons);

  // Open streams of this process, for /metrics and the tests.
  size_t open_streams() const;

  struct Core;

 private:
  std::vector<std::shared_ptr<Core>> cores_;
};

// An event as the stream and the history send it (docs/api.md).
struct EventJsonFields {
  int32_t id = 0;
  int32_t code = 0;
  std::string time;  // the stored DATE_CREATION text (UTC)
  int32_t from = -1;
  std::string from_name;
  int32_t to = -1;
  std::string to_name;
  std::string text;
  std::string icon;  // "" for none
};
std::string EventJson(const EventJsonFields& event, const RoomStreams::IconSources& icons);

}  // namespace corvalo::server

#endif  // CORVALO_SERVER_SITE_ROOM_STREAMS_H_
