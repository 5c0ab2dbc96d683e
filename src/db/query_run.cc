/*
 * Enters each run in its connection's list and passes reads on to the leased statement. The list
 * holds plain pointers, so a run removes itself when destroyed. After Detach the run has no owner,
 * reads throw DbError and the column list is empty.
 */
#include "db/query_run.h"

#include <soci/postgresql/soci-postgresql.h>

#include <algorithm>

#include "db/db_error.h"
#include "db/pooled_session.h"

namespace corvalo::db {

using automation::Variant;

const std::vector<std::string> QueryRun::kNoNames;

// names_ is taken from lease_, so lease_ must stay declared before it.
QueryRun::QueryRun(Connection& owner, StatementLease lease)
    : owner_(&owner), lease_(std::move(lease)), names_(&lease_.statement().column_names()) {
  owner_->runs_.push_back(this);
}

QueryRun::~QueryRun() {
  if (owner_ == nullptr) return;
  auto& runs = owner_->runs_;
  runs.erase(std::find(runs.begin(), runs.end(), this));
}

void QueryRun::Detach() noexcept {
  owner_ = nullptr;
  lease_ = StatementLease();
  // The old pointer led into the statement just given back.
  names_ = &kNoNames;
}

long long QueryRun::affected_rows() {
  if (!lease_) throw DbError("the connection has been closed");
  return lease_.statement().affected_rows();
}

bool QueryRun::Next(Variant* values) {
  if (!lease_) throw DbError("the connection has been closed");
  return lease_.statement().Next(values);
}

void RaiseEngineFailure(Connection& connection, const soci::soci_error& error) {
  if (!connection.pooled().Alive()) connection.MarkBroken();
  std::string message = error.get_error_message();
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  // A deadlock or a serialization failure ends the transaction; the writer may run it again.
  const auto* postgresql = dynamic_cast<const soci::postgresql_soci_error*>(&error);
  // Any other kind of error leaves the cast null and counts as not retryable.
  const bool retryable =
      postgresql != nullptr && (postgresql->sqlstate() == "40P01" || postgresql->sqlstate() == "40001");
  throw DbError(message, retryable);
}

}  // namespace corvalo::db
