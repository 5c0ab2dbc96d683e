// A VintalkDB over a fresh chat database on each engine: the fixture of the
// administration tests.
#ifndef CORVALO_TESTS_UNIT_ADMIN_ADMIN_DATABASE_H_
#define CORVALO_TESTS_UNIT_ADMIN_ADMIN_DATABASE_H_

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "admin/vintalk_db.h"
#include "automation/error.h"
#include "db/connection.h"
#include "db/recordset.h"
#include "store/schema/schema.h"
#include "support/test_database.h"

namespace corvalo::testing {

// What a numbered error shows a page.
struct Raised {
  int number = 0;  // N, without the object-error base; 0 when nothing was raised
  std::string source;
  std::string description;
};

// An AutomationError becomes plain fields: the object-error base is subtracted, so base + 1500
// gives number 1500. When f returns normally the result has number 0 and empty texts, and an
// exception of another type passes through to the test.
inline Raised RaisedBy(const std::function<void()>& f) {
  try {
    f();
  } catch (const automation::AutomationError& e) {
    return {e.number() - automation::kObjectErrorBase, e.source(), e.description()};
  }
  return {};
}

// Two ways into one database: admin_ is the object under test, while conn_ reads and writes the
// same tables without its knowledge. A test can thus check what was really stored, or change rows
// that admin_ has already loaded.
class AdminDatabaseTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    conn_.Open(connect_string());
    store::CreateSchema(conn_);
    admin_.SetConnectString(connect_string());
  }

  // Reads the first field of the first row, so the query has to return one, as COUNT(*) does even
  // on an empty table.
  int32_t Scalar(const std::string& sql) { return conn_.Query(sql)->Field(size_t{0}).ToInt32(); }
  automation::Variant Value(const std::string& sql) { return conn_.Query(sql)->Field(size_t{0}); }

  void AddRoomRow(int32_t id, const std::string& title) {
    conn_.Execute("INSERT INTO ROOM (ID_ROOM, TITLE) VALUES (" + std::to_string(id) + ", ?)",
                  {automation::Variant(title)});
  }
  void AddUserRow(int32_t id, const std::string& name) {
    conn_.Execute("INSERT INTO USERS (ID_USER, USERNAME) VALUES (" + std::to_string(id) + ", ?)",
                  {automation::Variant(name)});
  }
  // Without a pause argument the column gets a database null, not an empty text.
  void AddPresence(int32_t room, int32_t user, const char* visit = "2026-03-04 05:06:07", const char* pause = nullptr) {
    conn_.Execute("INSERT INTO ROOM_CHATUSER (ID_ROOM, ID_USER, DATE_LASTVISIT, PAUSE) VALUES (" +
                      std::to_string(room) + ", " + std::to_string(user) + ", ?, ?)",
                  {automation::Variant(visit), pause ? automation::Variant(pause) : automation::Variant::Null()});
  }

  db::Connection conn_;
  admin::VintalkDB admin_;
};

}  // namespace corvalo::testing

#endif  // CORVALO_TESTS_UNIT_ADMIN_ADMIN_DATABASE_H_
