// EngineFailure: a statement the engine refused or could not finish, with
// what the connection needs to decide what comes next.
//
// It is a DbError (the engine's message), so a caller that does not look
// closer sees what it always saw. Only this layer throws and inspects it.
#ifndef CORVALO_DB_ENGINE_FAILURE_H_
#define CORVALO_DB_ENGINE_FAILURE_H_

#include <string>

#include "db/db_error.h"

namespace corvalo::db {

class EngineFailure : public DbError {
 public:
  struct Facts {
    bool lost_connection = false;  // the session can no longer reach its server
    bool ended_by_server = false;  // the server ended the session before it ran anything (SQLSTATE 57P..)
    bool stale_statement = false;  // a kept statement whose result's shape changed under it
    bool retryable = false;        // a deadlock, a serialization failure, a stale statement
  };

  EngineFailure(std::string message, Facts facts) : DbError(std::move(message), facts.retryable), facts_(facts) {}

  const Facts& facts() const { return facts_; }

 private:
  Facts facts_;
};

}  // namespace corvalo::db

#endif  // CORVALO_DB_ENGINE_FAILURE_H_
