#include "db/change_listener.h"

#include <libpq-fe.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <unordered_map>
#include <vector>

#include "automation/mutex.h"
#include "db/dialect.h"
#include "db/process_registry.h"
#include "db/sqlite_change_watch.h"

namespace corvalo::db {

struct ChangeListener::State {
  bool sqlite = false;
  std::string conninfo;  // PostgreSQL: libpq's; SQLite: SOCI's, after the scheme
  std::string channel;
  std::string sqlite_versions;

  mutable automation::Mutex mutex;
  mutable automation::CondVar listening_changed;
  bool listening GUARDED_BY(mutex) = false;
  uint64_t epoch GUARDED_BY(mutex) = 0;
  uint64_t changes GUARDED_BY(mutex) = 0;                          // notifications and local changes counted so far
  std::unordered_map<int32_t, uint64_t> change GUARDED_BY(mutex);  // per room: `changes` at its last change
  int backend_pid GUARDED_BY(mutex) = 0;
  uint64_t polls_begun GUARDED_BY(mutex) = 0;  // SQLite
  uint64_t polls_ended GUARDED_BY(mutex) = 0;
  uint64_t markers_sent GUARDED_BY(mutex) = 0;  // PostgreSQL: AwaitChangesSeen's markers
  uint64_t markers_seen GUARDED_BY(mutex) = 0;  // the highest of this process's received

  bool stop GUARDED_BY(mutex) = false;
  int wake_fd = -1;
  std::thread thread;

  void Note(std::optional<int32_t> id_room) {
    automation::MutexLock lock(mutex);
    if (id_room) {
      change[*id_room] = ++changes;
    } else {
      ++epoch;
      change.clear();
    }
  }

  void NoteAll(const std::vector<int32_t>& id_rooms) {
    automation::MutexLock lock(mutex);
    for (int32_t id_room : id_rooms) change[id_room] = ++changes;
  }

  void NoteMarker(uint64_t marker) {
    automation::MutexLock lock(mutex);
    markers_seen = std::max(markers_seen, marker);
    listening_changed.NotifyAll();
  }

  void SetListening(bool now_listening, int pid) {
    automation::MutexLock lock(mutex);
    listening = now_listening;
    backend_pid = pid;
    if (now_listening) {
      ++epoch;  // what was held before may have missed a change
      change.clear();
    }
    listening_changed.NotifyAll();
  }

  bool Stopping() {
    automation::MutexLock lock(mutex);
    return stop;
  }

  // Sleeps up to `duration`, or until asked to stop.
  void Pause(std::chrono::milliseconds duration) {
    automation::MutexLock lock(mutex);
    listening_changed.WaitFor(mutex, duration, [this]() REQUIRES(mutex) { return stop; });
  }

  void Run();
  // Listens on an open connection until it fails or the listener stops.
  void Listen(PGconn* connection, const std::string& schema);
  // Polls the SQLite file until the listener stops.
  void Poll();
};

namespace {

ProcessRegistry<ChangeListener>& Listeners() {
  static ProcessRegistry<ChangeListener> listeners;
  return listeners;
}

constexpr std::string_view kScheme = "postgresql://";
// AwaitChangesSeen's payload: the prefix, the sending process and listener,
// and the listener's count. No payload of a room or of the sessions starts
// with it; listeners of other schemas on the channel see it and pass it by.
constexpr std::string_view kMarkerPrefix = "seen? ";

std::string MarkerPayload(const void* listener, uint64_t marker) {
  return std::string(kMarkerPrefix) + std::to_string(getpid()) + "." +
         std::to_string(reinterpret_cast<uintptr_t>(listener)) + " " + std::to_string(marker);
}
constexpr std::string_view kSqliteScheme = "sqlite3://";

// The single text value of a one-row result, or nullopt.
std::optional<std::string> SingleValue(PGconn* connection, const char* sql) {
  PGresult* result = PQexec(connection, sql);
  std::optional<std::string> value;
  if (PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1 && !PQgetisnull(result, 0, 0)) {
    value = PQgetvalue(result, 0, 0);
  }
  PQclear(result);
  return value;
}

}  // namespace

void ChangeListener::State::Run() {
  if (sqlite) {
    Poll();
    return;
  }
  while (!Stopping()) {
    PGconn* connection = PQconnectdb(conninfo.c_str());
    if (PQstatus(connection) == CONNECTION_OK) {
      const std::optional<std::string> schema = SingleValue(connection, "SELECT COALESCE(current_schema(), '')");
      PGresult* result = PQexec(connection, ("LISTEN " + channel).c_str());
      const bool listens = PQresultStatus(result) == PGRES_COMMAND_OK;
      PQclear(result);
      if (schema && listens) Listen(connection, *schema);
    }
    PQfinish(connection);
    SetListening(false, 0);
    Pause(std::chrono::milliseconds(250));
  }
}

void ChangeListener::State::Listen(PGconn* connection, const std::string& schema) {
  SetListening(true, PQbackendPID(connection));
  const std::string prefix = schema + " ";
  while (!Stopping()) {
    pollfd fds[2] = {{PQsocket(connection), POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (poll(fds, 2, 1000) < 0 && errno != EINTR) return;
    if (fds[1].revents != 0) return;
    if (fds[0].revents == 0) continue;
    if (PQconsumeInput(connection) == 0 || PQstatus(connection) != CONNECTION_OK) return;
    while (PGnotify* notify = PQnotifies(connection)) {
      const std::string_view payload = notify->extra;
      if (payload.starts_with(kMarkerPrefix)) {
        const std::string own = MarkerPayload(this, 0);
        const std::string_view process = std::string_view(own).substr(0, own.size() - 1);
        if (payload.starts_with(process)) {
          uint64_t marker = 0;
          for (char c : payload.substr(process.size()))
            marker = c >= '0' && c <= '9' ? marker * 10 + static_cast<uint64_t>(c - '0') : 0;
          NoteMarker(marker);
        }
      } else if (payload == prefix + "S") {
        Note(ChangeListener::kSessions);
      } else if (payload.starts_with(prefix)) {
        int32_t room = 0;
        const std::string_view digits = payload.substr(prefix.size());
        bool number = !digits.empty() && digits.size() <= 10;
        for (char c : digits) number = number && c >= '0' && c <= '9';
        if (number) {
          room = static_cast<int32_t>(std::stoll(std::string(digits)) & 0x7fffffff);
          Note(room);
        }
      }
      PQfreemem(notify);
    }
    // A server that ends the connection sends its reason and closes: the
    // next read finds the end.
    if (fds[0].revents & (POLLHUP | POLLERR)) {
      if (PQconsumeInput(connection) == 0) return;
    }
  }
}

void ChangeListener::State::Poll() {
  SqliteChangeWatch watch(conninfo, sqlite_versions, ChangeListener::kSessions);
  bool up = false;
  while (!Stopping()) {
    {
      automation::MutexLock lock(mutex);
      ++polls_begun;
    }
    const std::optional<SqliteChangeWatch::Seen> seen = watch.Poll();
    if (!seen) {
      if (up) SetListening(false, 0);
    } else if (seen->fresh) {
      SetListening(true, 0);  // its versions were read before: a change after them moves a Mark
    } else if (!seen->changed.empty()) {
      NoteAll(seen->changed);
    }
    up = seen.has_value();
    {
      automation::MutexLock lock(mutex);
      ++polls_ended;
    }
    listening_changed.NotifyAll();
    Pause(kPollInterval);
  }
}

ChangeListener::ChangeListener(std::shared_ptr<State> state) : state_(std::move(state)) {
  state_->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  state_->thread = std::thread([state = state_] { state->Run(); });
}

ChangeListener::~ChangeListener() {
  {
    automation::MutexLock lock(state_->mutex);
    state_->stop = true;
    state_->listening_changed.NotifyAll();
  }
  const uint64_t one = 1;
  if (state_->wake_fd >= 0 && write(state_->wake_fd, &one, sizeof one) < 0) {
    // The thread still sees `stop` at its next poll timeout.
  }
  if (state_->thread.joinable()) state_->thread.join();
  if (state_->wake_fd >= 0) close(state_->wake_fd);
}

std::shared_ptr<ChangeListener> ChangeListener::For(std::string_view connect_string, std::string_view channel,
                                                    std::string_view sqlite_versions) {
  return Listeners().FindOrMake(connect_string, [&] { return Start(connect_string, channel, sqlite_versions); });
}

std::shared_ptr<ChangeListener> ChangeListener::Start(std::string_view connect_string, std::string_view channel,
                                                      std::string_view sqlite_versions) {
  auto state = std::make_shared<State>();
  if (!connect_string.starts_with(kScheme)) {
    state->sqlite = true;
    state->sqlite_versions = std::string(sqlite_versions);
    state->conninfo =
        connect_string.starts_with(kSqliteScheme) ? connect_string.substr(kSqliteScheme.size()) : connect_string;
    return std::shared_ptr<ChangeListener>(new ChangeListener(std::move(state)));
  }
  connect_string.remove_prefix(kScheme.size());
  // A server that does not answer must not hold the thread for long, and a
  // connection lost without a close (a network cut) must be found within
  // seconds: the listener only reads, so only keep-alive probes would see it,
  // and until then the rooms' held states would go unchallenged.
  state->conninfo = std::string(connect_string) +
                    " connect_timeout=5 keepalives=1 keepalives_idle=5 keepalives_interval=2 keepalives_count=3";
  state->channel = IsPlainName(channel) ? std::string(channel) : std::string("corvalo_room");
  return std::shared_ptr<ChangeListener>(new ChangeListener(std::move(state)));
}

void ChangeListener::Discard(std::string_view connect_string) { Listeners().Take(connect_string); }

void ChangeListener::NoteChange(std::optional<int32_t> id_room) {
  for (const auto& listener : Listeners().All()) listener->state_->Note(id_room);
}

std::optional<ChangeListener::Mark> ChangeListener::MarkOf(int32_t id_room) const {
  automation::MutexLock lock(state_->mutex);
  if (!state_->listening) return std::nullopt;
  auto found = state_->change.find(id_room);
  return Mark{state_->epoch, found == state_->change.end() ? 0 : found->second};
}

bool ChangeListener::WaitUntilListening(std::chrono::milliseconds timeout) const {
  State& state = *state_;
  automation::MutexLock lock(state.mutex);
  return state.listening_changed.WaitFor(state.mutex, timeout,
                                         [&state]() REQUIRES(state.mutex) { return state.listening; });
}

bool ChangeListener::AwaitChangesSeen(std::chrono::milliseconds timeout) const {
  State& state = *state_;
  if (!state.sqlite) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (!WaitUntilListening(timeout)) return false;
    uint64_t marker = 0;
    {
      automation::MutexLock lock(state.mutex);
      marker = ++state.markers_sent;
    }
    PGconn* connection = PQconnectdb(state.conninfo.c_str());
    bool sent = false;
    if (PQstatus(connection) == CONNECTION_OK) {
      const std::string payload = MarkerPayload(&state, marker);
      const char* values[] = {state.channel.c_str(), payload.c_str()};
      PGresult* result = PQexecParams(connection, "SELECT pg_notify($1, $2)", 2, nullptr, values, nullptr, nullptr, 0);
      sent = PQresultStatus(result) == PGRES_TUPLES_OK;
      PQclear(result);
    }
    PQfinish(connection);
    if (!sent) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    automation::MutexLock lock(state.mutex);
    state.listening_changed.WaitFor(state.mutex, std::max(left, std::chrono::milliseconds(0)),
                                    [&]() REQUIRES(state.mutex) { return state.markers_seen >= marker || state.stop; });
    return state.markers_seen >= marker && state.listening;
  }
  automation::MutexLock lock(state.mutex);
  const uint64_t after = state.polls_begun + 1;  // the first poll to begin from now on
  state.listening_changed.WaitFor(state.mutex, timeout,
                                  [&]() REQUIRES(state.mutex) { return state.polls_ended >= after || state.stop; });
  return state.polls_ended >= after && state.listening;
}

int ChangeListener::backend_pid() const {
  automation::MutexLock lock(state_->mutex);
  return state_->backend_pid;
}

}  // namespace corvalo::db
