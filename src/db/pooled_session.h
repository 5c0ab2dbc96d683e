// PooledSession: one open database session as the pool keeps it, with the
// statements prepared on it.
//
// The SOCI session opens the connection and owns it; statements run on the
// engine's own handle beneath it (sqlite3*, PGconn*), prepared once and kept
// in `statements` for the next borrower. Owned by the pool while idle and by
// one Connection while borrowed.
#ifndef CORVALO_DB_POOLED_SESSION_H_
#define CORVALO_DB_POOLED_SESSION_H_

#include <cstdint>
#include <memory>
#include <string>

#include "db/connection.h"
#include "db/statement_cache.h"

namespace soci {
class session;
}
namespace sqlite_api {
struct sqlite3;
}
struct pg_conn;

namespace corvalo::db {

class PooledSession {
 public:
  // Takes over an open SOCI session of `engine`.
  PooledSession(std::unique_ptr<soci::session> session, Engine engine);
  ~PooledSession();
  PooledSession(const PooledSession&) = delete;
  PooledSession& operator=(const PooledSession&) = delete;

  Engine engine() const { return engine_; }
  soci::session& soci() { return *session_; }
  StatementCache& statements() { return statements_; }

  // False once the engine knows its server is gone (no round trip).
  bool Alive() const;
  // Alive, after reading what the server may have sent while the session sat
  // idle: a server that ended the session has closed its end, which shows
  // here without a round trip.
  bool StillConnected();
  // True while the engine reports a transaction open.
  bool InTransaction() const;
  // Runs a statement without parameters or rows (ROLLBACK); EngineFailure.
  void RunSimple(const char* sql);

  // The pool's count of schema changes this session's statements were
  // prepared under.
  uint64_t schema_generation = 0;
  // Handed out by the pool from its idle list (not opened for this borrower).
  bool from_idle = false;

 private:
  std::unique_ptr<NativeStatement> Prepare(const std::string& sql, bool kept);

  std::unique_ptr<soci::session> session_;
  const Engine engine_;
  sqlite_api::sqlite3* sqlite_ = nullptr;
  pg_conn* postgresql_ = nullptr;
  uint64_t names_made_ = 0;
  StatementCache statements_;  // after the handles: finalized before the session closes
};

}  // namespace corvalo::db

#endif  // CORVALO_DB_POOLED_SESSION_H_
