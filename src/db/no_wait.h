// NoWaitScope: a thread that must not wait for the database.
//
// A network thread may try to answer a request from what the process holds
// in memory (the heartbeat of a room whose state is held) instead of handing
// it to a page thread. While a NoWaitScope lives on a thread, opening a
// database connection there throws WouldWait before it takes anything from
// the pool, so such a request never holds a network thread on the database:
// its caller drops what the attempt produced and runs the request again
// where waiting is allowed.
//
// WouldWait is deliberately no std::exception: code that turns failures
// into answers (catching std::exception) lets it pass to the caller that
// opened the scope. A handler that catches everything must rethrow it.
#ifndef CORVALO_DB_NO_WAIT_H_
#define CORVALO_DB_NO_WAIT_H_

namespace corvalo::db {

struct WouldWait {};

class NoWaitScope {
 public:
  NoWaitScope();
  ~NoWaitScope();
  NoWaitScope(const NoWaitScope&) = delete;
  NoWaitScope& operator=(const NoWaitScope&) = delete;

  // Whether a scope lives on the calling thread.
  static bool Active();

 private:
  bool outer_;
};

// Throws WouldWait when a NoWaitScope lives on the calling thread.
void ThrowIfWaitForbidden();

}  // namespace corvalo::db

#endif  // CORVALO_DB_NO_WAIT_H_
