#include "store/site/site_secret.h"

#include <optional>

#include "db/recordset.h"

namespace corvalo::store {
namespace {

// The first key of the advisory lock of this table; the second is the
// schema's name, as for the schema's own lock.
constexpr int kSecretLockClass = 0x43565332;  // "CVS2"

}  // namespace

void CreateSiteSecretTable(db::Connection& connection) {
  connection.Execute(
      "CREATE TABLE IF NOT EXISTS SITE_SECRET (ID_SECRET INTEGER NOT NULL, SECRET VARCHAR(255) NOT NULL,"
      " PRIMARY KEY (ID_SECRET))");
}

std::string ReadOrCreateSiteSecret(db::Connection& connection, std::string_view fresh) {
  db::WriteTransaction transaction(connection, {});
  if (connection.engine() == db::Engine::kPostgresql) {
    // CREATE TABLE IF NOT EXISTS of two sessions at once can still collide
    // in PostgreSQL's catalog; the lock makes the second wait for the first.
    connection.Execute("SELECT pg_advisory_xact_lock(" + std::to_string(kSecretLockClass) +
                       ", hashtext(COALESCE(current_schema(), '')))");
  }
  CreateSiteSecretTable(connection);
  std::optional<std::string> secret;
  {
    auto rows = connection.Query("SELECT SECRET FROM SITE_SECRET WHERE ID_SECRET = 1");
    if (!rows->Eof()) secret = rows->Field(size_t{0}).ToText();
  }
  if (!secret) {
    connection.Execute("INSERT INTO SITE_SECRET (ID_SECRET, SECRET) VALUES (1, ?)", {automation::Variant(fresh)});
    secret = fresh;
  }
  transaction.Commit();
  return *secret;
}

}  // namespace corvalo::store
