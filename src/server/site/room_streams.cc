#include "server/site/room_streams.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "db/change_listener.h"
#include "db/db_error.h"
#include "host/json_text.h"
#include "host/time_zone.h"
#include "server/http/log.h"
#include "store/chat/event_code.h"
#include "store/chat/held_room_states.h"
#include "store/chat/presence.h"
#include "store/chat/room_events.h"
#include "store/chat/room_list.h"
#include "store/chat/sync_state.h"
#include "store/schema/database_routines.h"
#include "store/site/site_bans.h"
#include "store/site/site_sessions.h"

namespace corvalo::server {
namespace {

using Frame = std::shared_ptr<const std::string>;
using SteadyClock = std::chrono::steady_clock;

// Events read at once; a longer run is read in several.
constexpr int32_t kReadBatch = 500;
// How many of the newest events a hub remembers to find them changed or removed.
constexpr size_t kRemembered = 200;
// How often a room without a Mark (its signal down) is read all the same.
constexpr std::chrono::milliseconds kUnsignalledRead{1000};

std::string_view KindOf(int32_t code) {
  switch (static_cast<store::EventCode>(code)) {
    case store::EventCode::kEntered:
      return "enter";
    case store::EventCode::kQuit:
      return "leave";
    case store::EventCode::kPublicMessage:
      return "message";
    case store::EventCode::kPrivateMessage:
      return "private";
    case store::EventCode::kTimedOut:
      return "timeout";
    case store::EventCode::kBreak:
      return "break";
    case store::EventCode::kBack:
      return "back";
  }
  return "message";
}

// "2027-01-02 23:40:00" as "2027-01-02T23:40:00Z"; another text as it is.
std::string IsoTime(const std::string& stored) {
  const std::optional<automation::DateTime> parsed = automation::DateTime::Parse(stored);
  if (!parsed) return stored;
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", parsed->year(), parsed->month(), parsed->day(),
                parsed->hour(), parsed->minute(), parsed->second());
  return text;
}

Frame MakeFrame(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

Frame EventFrame(std::string_view event, std::string_view data, int32_t id = 0) {
  std::string frame;
  if (id != 0) frame += "id: " + std::to_string(id) + "\n";
  frame += "event: ";
  frame += event;
  frame += "\ndata: ";
  frame += data;
  frame += "\n\n";
  return MakeFrame(std::move(frame));
}

EventJsonFields FieldsOf(const store::EventRow& row) {
  EventJsonFields fields;
  fields.id = row.id_chat;
  fields.code = row.code;
  fields.time = row.date;
  fields.from = row.from;
  fields.from_name = row.from_name;
  fields.to = row.to;
  fields.to_name = row.to_name;
  fields.text = row.text;
  fields.icon = row.icon.value_or("");
  return fields;
}

automation::DateTime Now() { return host::UtcNow(); }

}  // namespace

std::string EventJson(const EventJsonFields& event, const RoomStreams::IconSources& icons) {
  std::string json = "{\"id\":" + std::to_string(event.id) + ",\"time\":";
  host::AppendJsonString(json, IsoTime(event.time));
  json += ",\"kind\":\"";
  json += KindOf(event.code);
  json += "\",\"from\":";
  auto user = [&json](int32_t id, const std::string& name) {
    if (id == -1) {
      json += "null";
      return;
    }
    json += "{\"id\":" + std::to_string(id) + ",\"name\":";
    host::AppendJsonString(json, name);
    json += "}";
  };
  user(event.from, event.from_name);
  json += ",\"to\":";
  user(event.code == store::EventCode::kPrivateMessage ? event.to : -1, event.to_name);
  json += ",\"text\":";
  host::AppendJsonString(json, event.text);
  json += ",\"icon\":";
  const auto icon = icons.find(event.icon);
  if (event.icon.empty() || icon == icons.end()) {
    json += "null";
  } else {
    json += "{\"name\":";
    host::AppendJsonString(json, icon->first);
    json += ",\"src\":";
    host::AppendJsonString(json, icon->second);
    json += "}";
  }
  json += "}";
  return json;
}

struct Stream {
  RoomStreams::Viewer viewer;
  int32_t after = 0;
  std::shared_ptr<PushStream> push;
  std::shared_ptr<const RoomStreams::IconSources> icons;
  std::atomic<bool> closed{false};
  bool ended = false;  // sent its end: no leave follows its close
};

struct Room {
  int32_t id = 0;
  std::vector<std::shared_ptr<Stream>> live;
  std::vector<std::shared_ptr<Stream>> pending;  // to be caught up
  std::optional<db::ChangeListener::Mark> mark;
  SteadyClock::time_point read_at{};
  bool read = false;
  int32_t last = 0;  // the newest event number read
  int32_t edits = 0;
  std::string presence;      // the last presence frame's data
  std::string presence_key;  // who was present and paused, and the stamp, when it was read
  int64_t oldest_visit = 0;  // the oldest last visit of a live stream's visitor, in seconds
  int32_t renew_after = 15;
  std::map<int32_t, std::string> remembered;  // the newest events' JSON, by number
};

// A visitor whose stream closed: its visit is set back at once, and it
// leaves after the grace unless a window renewed the visit meanwhile.
struct Closed {
  int32_t id_room;
  RoomStreams::Viewer viewer;
  automation::DateTime closed_at;
  SteadyClock::time_point due;
  bool set_back = false;
  automation::DateTime stale;
};

struct RoomStreams::Core {
  explicit Core(Settings s) : settings(std::move(s)) {}

  void Run();
  void Tick();
  void Refresh(Room& room, bool check_sessions);
  // Whether the bans in force changed since the last call: only then may a
  // session of a visitor still present have ended.
  bool BansChanged();
  db::Connection& Connection();
  // Sends `frame` to the streams of `room` that pass `to` (all by default).
  static void Send(const std::vector<std::shared_ptr<Stream>>& streams, const Frame& frame,
                   const std::function<bool(const Stream&)>& to = nullptr);
  void End(Stream& stream, std::string_view reason);
  std::string ReasonGone(const Stream& stream, const std::map<int32_t, int32_t>& leaves, bool room_exists);
  // Whether the visitor of `closed` has a stream open here.
  bool OpenHere(const Closed& closed) const;
  void SetBack(Closed& closed);
  void LeaveClosed(const Closed& closed);

  const Settings settings;
  std::unique_ptr<db::Connection> connection;  // the hub thread's

  mutable std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::map<int32_t, Room> rooms;                                    // the hub thread's own
  std::vector<std::pair<int32_t, std::shared_ptr<Stream>>> opened;  // under mutex, taken by the hub
  std::vector<Closed> closed;                                       // under mutex
  std::atomic<size_t> open_count{0};
  std::optional<db::ChangeListener::Mark> sessions_mark;
  SteadyClock::time_point sessions_checked{};
  std::optional<std::string> bans;  // the ids of the bans in force, when last read
  SteadyClock::time_point keep_alive_at = SteadyClock::now();
  std::thread thread;
};

RoomStreams::RoomStreams(Settings settings) {
  for (int k = 0; k < std::max(1, settings.threads); ++k) {
    cores_.push_back(std::make_shared<Core>(settings));
    cores_.back()->thread = std::thread([core = cores_.back().get()] { core->Run(); });
  }
}

RoomStreams::~RoomStreams() {
  for (const auto& core : cores_) {
    {
      std::lock_guard lock(core->mutex);
      core->stopping = true;
    }
    core->wake.notify_all();
  }
  for (const auto& core : cores_) core->thread.join();
}

size_t RoomStreams::open_streams() const {
  size_t open = 0;
  for (const auto& core : cores_) open += core->open_count.load();
  return open;
}

void RoomStreams::Open(int32_t id_room, Viewer viewer, int32_t after, std::shared_ptr<PushStream> stream,
                       std::shared_ptr<const IconSources> icons) {
  const std::shared_ptr<Core>& hub = cores_[static_cast<size_t>(id_room) % cores_.size()];
  auto entry = std::make_shared<Stream>();
  entry->viewer = std::move(viewer);
  entry->after = after;
  entry->push = std::move(stream);
  entry->icons = std::move(icons);
  {
    std::lock_guard lock(hub->mutex);
    hub->opened.emplace_back(id_room, entry);
  }
  hub->open_count.fetch_add(1);
  hub->wake.notify_all();
  // Held weakly: a close after the hubs stopped does nothing.
  std::weak_ptr<Core> weak = hub;
  std::weak_ptr<Stream> weak_entry = entry;
  entry->push->OnClose([weak, weak_entry, id_room] {
    std::shared_ptr<Core> core = weak.lock();
    std::shared_ptr<Stream> closed_entry = weak_entry.lock();
    if (!core || !closed_entry) return;
    closed_entry->closed.store(true);
    core->open_count.fetch_sub(1);
    std::lock_guard lock(core->mutex);
    if (closed_entry->ended || core->stopping) return;
    core->closed.push_back(
        Closed{id_room, closed_entry->viewer, Now(), SteadyClock::now() + core->settings.grace, false, {}});
  });
}

void RoomStreams::Core::Run() {
  std::unique_lock lock(mutex);
  while (!stopping) {
    wake.wait_for(lock, settings.tick);
    if (stopping) break;
    lock.unlock();
    try {
      Tick();
    } catch (const std::exception& error) {
      // The next tick reads again on a new connection.
      LogLine(std::string("the rooms' streams could not be served: ") + error.what());
      connection.reset();
    }
    lock.lock();
  }
}

db::Connection& RoomStreams::Core::Connection() {
  if (!connection) connection = store::OpenDatabase(settings.connect_string);
  return *connection;
}

void RoomStreams::Core::Send(const std::vector<std::shared_ptr<Stream>>& streams, const Frame& frame,
                             const std::function<bool(const Stream&)>& to) {
  for (const auto& stream : streams) {
    if (!stream->ended && (!to || to(*stream))) stream->push->Push(frame);
  }
}

void RoomStreams::Core::End(Stream& stream, std::string_view reason) {
  {
    std::lock_guard lock(mutex);
    stream.ended = true;
  }
  stream.push->Push(EventFrame("end", "{\"reason\":\"" + std::string(reason) + "\"}"));
  stream.push->End();
}

void RoomStreams::Core::Tick() {
  std::vector<std::pair<int32_t, std::shared_ptr<Stream>>> new_streams;
  std::vector<Closed> due;
  {
    std::lock_guard lock(mutex);
    new_streams.swap(opened);
    const auto now = SteadyClock::now();
    for (auto it = closed.begin(); it != closed.end();) {
      if (it->due <= now || !it->set_back) {
        due.push_back(std::move(*it));
        it = closed.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& [id_room, stream] : new_streams) rooms[id_room].pending.push_back(std::move(stream));
  // Closes just heard of are set back now; the others' grace is over.
  std::vector<Closed> waiting;
  std::vector<Closed> over;
  for (Closed& c : due) {
    if (c.set_back) {
      over.push_back(std::move(c));
      continue;
    }
    SetBack(c);
    if (c.set_back) waiting.push_back(std::move(c));
  }
  due = std::move(over);
  if (!waiting.empty()) {
    std::lock_guard lock(mutex);
    for (Closed& c : waiting) closed.push_back(std::move(c));
  }

  std::shared_ptr<db::ChangeListener> listener = store::RoomStateListener(settings.connect_string);
  const auto now = SteadyClock::now();
  // A logout or an address ban puts its visitor out of every room, which
  // the rooms' own reads find; a name ban does not, so the sessions are
  // asked again when the bans changed, at most once a second. Logins move
  // the sessions' Mark too, and cost one read of the bans.
  bool check_sessions = false;
  std::optional<db::ChangeListener::Mark> sessions =
      listener ? listener->MarkOf(db::ChangeListener::kSessions) : std::nullopt;
  if ((!sessions || sessions != sessions_mark) && now - sessions_checked >= std::chrono::seconds(1)) {
    sessions_checked = now;
    sessions_mark = sessions;
    check_sessions = BansChanged();
  }
  const bool keep_alive = now - keep_alive_at >= settings.keep_alive;
  if (keep_alive) keep_alive_at = now;
  static const Frame kKeepAlive = MakeFrame(": keep-alive\n\n");
  const int64_t now_seconds = Now().seconds();

  for (auto it = rooms.begin(); it != rooms.end();) {
    Room& room = it->second;
    room.id = it->first;
    // Closed streams leave the hub.
    auto gone = [](const std::shared_ptr<Stream>& s) { return s->closed.load() || s->ended; };
    room.live.erase(std::remove_if(room.live.begin(), room.live.end(), gone), room.live.end());
    room.pending.erase(std::remove_if(room.pending.begin(), room.pending.end(), gone), room.pending.end());
    if (room.live.empty() && room.pending.empty()) {
      it = rooms.erase(it);
      continue;
    }
    const std::optional<db::ChangeListener::Mark> mark = listener ? listener->MarkOf(room.id) : std::nullopt;
    const bool moved = !room.read || !mark || mark != room.mark;
    const bool renew_due = !room.live.empty() && now_seconds - room.oldest_visit >= room.renew_after;
    if (!room.pending.empty() || (moved && (mark || now - room.read_at >= kUnsignalledRead)) || renew_due ||
        (check_sessions && !room.live.empty())) {
      room.mark = mark;
      Refresh(room, check_sessions);
    }
    if (keep_alive) Send(room.live, kKeepAlive);
    ++it;
  }
  for (const Closed& c : due) LeaveClosed(c);
}

bool RoomStreams::Core::BansChanged() {
  std::string ids;
  for (const store::Ban& ban : store::ReadBans(settings.connect_string, Now())) ids += std::to_string(ban.id) + ",";
  const bool changed = bans && *bans != ids;
  bans = std::move(ids);
  return changed;
}

std::string RoomStreams::Core::ReasonGone(const Stream& stream, const std::map<int32_t, int32_t>& leaves,
                                          bool room_exists) {
  if (!room_exists) return "room_removed";
  std::optional<store::ChatSession> session = store::ReadChatSession(Connection(), stream.viewer.session_id, Now());
  if (!session) return "signed_out";
  if (session->banned) return "banned";
  const auto leave = leaves.find(stream.viewer.id_user);
  if (leave != leaves.end() && leave->second == store::EventCode::kTimedOut) return "timed_out";
  return "quit";
}

void RoomStreams::Core::Refresh(Room& room, bool check_sessions) {
  db::Connection& conn = Connection();
  room.read_at = SteadyClock::now();
  const store::RoomState state = store::ReadRoomState(conn, room.id);
  std::map<int32_t, const store::RoomState::Row*> present;
  for (const auto& row : state.present) present[row.id_user] = &row;
  const int32_t newest = state.newest.IsNull() || state.newest.IsEmpty() ? 0 : state.newest.ToInt32();
  if (!room.read) {
    room.last = newest;
    room.edits = state.edits;
    room.read = true;
  }

  // Who left among the new events, for the reason their streams end.
  std::map<int32_t, int32_t> leaves;
  auto visible = [](const store::EventRow& row, const Stream& s) {
    return row.id_chat > s.after && row.id_chat >= s.viewer.floor && store::VisibleTo(row, s.viewer.id_user);
  };
  const RoomStreams::IconSources no_icons;
  auto icons_of = [&no_icons](const std::vector<std::shared_ptr<Stream>>& streams) -> const RoomStreams::IconSources& {
    for (const auto& s : streams) {
      if (s->icons) return *s->icons;
    }
    return no_icons;
  };
  const RoomStreams::IconSources& icons = icons_of(room.live.empty() ? room.pending : room.live);

  // New events, once for every live stream.
  while (newest > room.last) {
    std::vector<store::EventRow> rows = store::ReadRoomEventsAfter(conn, room.id, room.last, kReadBatch);
    if (rows.empty()) {
      room.last = newest;
      break;
    }
    store::JoinUserNames(conn, rows);
    for (const auto& row : rows) {
      const std::string json = EventJson(FieldsOf(row), icons);
      const Frame frame = EventFrame("chat", json, row.id_chat);
      Send(room.live, frame, [&](const Stream& s) { return visible(row, s); });
      room.remembered[row.id_chat] = json;
      room.last = std::max(room.last, row.id_chat);
      if (row.code == store::EventCode::kQuit || row.code == store::EventCode::kTimedOut) leaves[row.from] = row.code;
    }
    while (room.remembered.size() > kRemembered) room.remembered.erase(room.remembered.begin());
  }

  // Events changed or removed since: the remembered ones read again.
  if (state.edits != room.edits) {
    room.edits = state.edits;
    if (!room.remembered.empty()) {
      const int32_t lowest = room.remembered.begin()->first;
      std::vector<store::EventRow> rows =
          store::ReadRoomRange(conn, room.id, lowest, static_cast<int32_t>(kRemembered) * 4);
      store::JoinUserNames(conn, rows);
      std::map<int32_t, const store::EventRow*> now_there;
      for (const auto& row : rows) now_there[row.id_chat] = &row;
      for (auto it = room.remembered.begin(); it != room.remembered.end();) {
        const auto there = now_there.find(it->first);
        if (there == now_there.end()) {
          Send(room.live, EventFrame("remove", "{\"id\":" + std::to_string(it->first) + "}"));
          it = room.remembered.erase(it);
          continue;
        }
        const store::EventRow& row = *there->second;
        std::string json = EventJson(FieldsOf(row), icons);
        if (json != it->second) {
          Send(room.live, EventFrame("chat", json, row.id_chat), [&](const Stream& s) { return visible(row, s); });
          it->second = std::move(json);
        }
        ++it;
      }
    }
  }

  // Who is present, sent when it changed.
  std::string key = state.stamp.IsNull() || state.stamp.IsEmpty() ? "-" : state.stamp.ToDate().ToText();
  for (const auto& row : state.present) key += "," + std::to_string(row.id_user) + (row.on_break ? "b" : "");
  std::string users = "{\"users\":[";
  if (key == room.presence_key) {
    users = room.presence;
  } else {
    room.presence_key = key;
    bool first = true;
    for (const store::PresentUser& user : store::PresentUsersOf(state)) {
      if (!first) users += ",";
      first = false;
      std::string name = user.user_name;
      if (user.first_name && user.last_name && !user.first_name->empty() && !user.last_name->empty()) {
        name = *user.first_name + " " + *user.last_name;
      }
      users += "{\"id\":" + std::to_string(user.id_user) + ",\"name\":";
      host::AppendJsonString(users, name);
      users += user.on_break ? ",\"on_break\":true}" : ",\"on_break\":false}";
    }
    users += "]}";
  }
  const bool presence_changed = users != room.presence;
  const Frame presence_frame = EventFrame("presence", users);
  if (presence_changed) {
    room.presence = users;
    Send(room.live, presence_frame);
  }

  // Streams whose visitor is gone, or whose session ended, end.
  std::optional<bool> room_exists;
  auto exists = [&] {
    if (!room_exists) {
      room_exists = store::FindRoomTitle(conn, room.id).has_value();
    }
    return *room_exists;
  };
  auto check = [&](Stream& s) {
    if (!present.count(s.viewer.id_user)) {
      End(s, ReasonGone(s, leaves, exists()));
      return false;
    }
    if (check_sessions) {
      std::optional<store::ChatSession> session = store::ReadChatSession(conn, s.viewer.session_id, Now());
      if (!session || session->banned) {
        if (session && session->banned) {
          // As the frameset's next request does: out of every room, so the others see it gone.
          store::PutOutOfEveryRoom(conn, session->chat_name, [] { return Now(); });
        }
        End(s, session ? "banned" : "signed_out");
        return false;
      }
    }
    return true;
  };
  for (const auto& s : room.live) check(*s);

  // New streams: what they missed, then the room's presence, then they are live.
  for (auto& s : room.pending) {
    if (!check(*s)) continue;
    int32_t from = std::max(s->after, s->viewer.floor - 1);
    while (from < room.last) {
      std::vector<store::EventRow> rows = store::ReadRoomEventsAfter(conn, room.id, from, kReadBatch);
      if (rows.empty()) break;
      store::JoinUserNames(conn, rows);
      std::string batch;
      for (const auto& row : rows) {
        from = std::max(from, row.id_chat);
        if (row.id_chat > room.last) continue;
        std::string json = EventJson(FieldsOf(row), icons);
        if (visible(row, *s)) batch += *EventFrame("chat", json, row.id_chat);
        // Read before the room's own loop had them: remembered all the same,
        // so that a later change or removal of them is told.
        if (room.remembered.empty() || row.id_chat >= room.remembered.begin()->first ||
            room.remembered.size() < kRemembered) {
          room.remembered.emplace(row.id_chat, std::move(json));
        }
      }
      while (room.remembered.size() > kRemembered) room.remembered.erase(room.remembered.begin());
      if (!batch.empty()) s->push->Push(MakeFrame(std::move(batch)));
    }
    // Later events were read by the room's own loop: the stream has them from now on.
    s->after = std::max(s->after, room.last);
    s->push->Push(presence_frame);
    room.live.push_back(s);
  }
  room.pending.clear();

  // Open streams keep their visitors' visits fresh.
  const automation::DateTime now = Now();
  std::set<int32_t> seen;
  std::vector<int32_t> stale;
  room.oldest_visit = now.seconds();
  for (const auto& s : room.live) {
    if (s->ended || !seen.insert(s->viewer.id_user).second) continue;
    const auto row = present.find(s->viewer.id_user);
    if (row == present.end()) continue;
    room.renew_after = std::max(1, s->viewer.renew_after);
    if (now.seconds() - row->second->last_visit.seconds() >= room.renew_after) {
      stale.push_back(s->viewer.id_user);
    } else {
      room.oldest_visit = std::min(room.oldest_visit, row->second->last_visit.seconds());
    }
  }
  if (!stale.empty()) {
    store::RenewVisits(conn, room.id, stale, now.AddSeconds(1 - room.renew_after), [] { return Now(); });
  }
}

bool RoomStreams::Core::OpenHere(const Closed& c) const {
  const auto room = rooms.find(c.id_room);
  if (room == rooms.end()) return false;
  for (const auto* streams : {&room->second.live, &room->second.pending}) {
    for (const auto& s : *streams) {
      if (!s->closed.load() && !s->ended && s->viewer.id_user == c.viewer.id_user) return true;
    }
  }
  return false;
}

void RoomStreams::Core::SetBack(Closed& c) {
  // Another stream of the visitor here keeps it present: nothing to wait for.
  if (OpenHere(c)) return;
  // Older than a renewal's period: every window still open renews it at once.
  c.stale = c.closed_at.AddSeconds(-static_cast<int64_t>(std::max(1, c.viewer.renew_after)) - 1);
  try {
    c.set_back = store::SetVisitBack(Connection(), c.id_room, c.viewer.id_user, c.stale);
  } catch (const db::DbError& error) {
    LogLine(std::string("a closed stream's visit could not be set back: ") + error.what());
    connection.reset();
  }
}

void RoomStreams::Core::LeaveClosed(const Closed& c) {
  if (OpenHere(c)) return;
  // A window still open, here or on another host, renewed the visit.
  store::LeaveRequest request;
  request.id_room = c.id_room;
  request.leaving = c.viewer.id_user;
  request.reported_by_sync = true;
  request.keep_registration = c.viewer.keep_registration;
  request.timed_out = [stale = c.stale](automation::DateTime last_visit, automation::DateTime) {
    return last_visit.seconds() <= stale.seconds();
  };
  request.event_code = store::ToInt(store::EventCode::kQuit);
  request.event_text = [text = c.viewer.quit_text](const std::string&) { return text; };
  request.max_kept = c.viewer.max_kept;
  try {
    store::Leave(Connection(), request, [] { return Now(); });
  } catch (const db::DbError& error) {
    LogLine(std::string("a closed stream's visitor could not leave its room: ") + error.what());
    connection.reset();
  }
}

}  // namespace corvalo::server
