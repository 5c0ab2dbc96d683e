// Guards the writes the database refuses (a text longer than its column
// holds): each raises its own number, source and text, nothing is stored,
// and the object keeps the value it had.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "admin/vintalk_db.h"
#include "unit/admin/admin_database.h"

namespace corvalo::admin {
namespace {

using testing::Raised;
using testing::RaisedBy;

// Sends a text one character too long through the setters and Users.Add, on each engine. A table
// pairs each write with the number, source and text it must raise, and one loop runs the table
// over the same few objects. Nothing is put back between the cases, so the checks after the loop
// would show a value that slipped through in an object or in a row.
class RefusedWritesTest : public testing::AdminDatabaseTest {};

TEST_P(RefusedWritesTest, EachWriteRaisesItsOwnErrorAndKeepsTheOldValue) {
  AddRoomRow(1, "Lobby");
  AddUserRow(1, "ann");
  AddPresence(1, 1);
  auto lobby = admin_.Rooms()->item(1);
  auto ann = admin_.Users()->item(1);
  // Both ann and present stand for the same USERS row, but each raises its own numbers: a refused
  // user name is 1610 from the one and 1810 from the other.
  auto present = lobby->ActiveUsers()->item(1);
  const std::string too_long(store::kTextColumnLength + 1, 'x');

  struct Case {
    const char* what;
    // The argument is a changeable reference because the setters take one: they can write the
    // cleaned text back into it.
    std::function<void(std::string&)> write;
    int number;
    const char* source;
    const char* text;
  };
  const Case cases[] = {
      {"room title", [&](std::string& v) { lobby->SetTitle(v); }, 1410, "Corvalo room",
       "Corvalo didn't manage to modify the title : "},
      {"new user", [&](std::string& v) { admin_.Users()->Add(v, "", "", ""); }, 1510, "Corvalo users",
       "Corvalo is not able to add the user : "},
      {"user name", [&](std::string& v) { ann->SetUserName(v); }, 1610, "Corvalo user",
       "Corvalo didn't manage to modify the username : "},
      {"last name", [&](std::string& v) { ann->SetLastName(v); }, 1615, "Corvalo user",
       "Corvalo didn't manage to modify the lastname : "},
      {"first name", [&](std::string& v) { ann->SetFirstName(v); }, 1620, "Corvalo user",
       "Corvalo didn't manage to modify the firstname : "},
      {"e-mail", [&](std::string& v) { ann->SetEmail(v); }, 1625, "Corvalo user",
       "Corvalo didn't manage to modify the email : "},
      {"present user's name", [&](std::string& v) { present->SetUserName(v); }, 1810, "Corvalo ActiveUser",
       "Corvalo didn't manage to modify the username : "},
      {"present user's e-mail", [&](std::string& v) { present->SetEmail(v); }, 1825, "Corvalo ActiveUser",
       "Corvalo didn't manage to modify the email : "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own copy, since a setter may change its argument and would otherwise
    // alter the input of the next case.
    std::string value = too_long;
    Raised refused = RaisedBy([&] { c.write(value); });
    EXPECT_EQ(refused.number, c.number);
    EXPECT_EQ(refused.source, c.source);
    // The message repeats the whole refused value, not a shortened one, and ends in the number and
    // a blank, as in " (Error 1410) ".
    EXPECT_EQ(refused.description, c.text + too_long + " (Error " + std::to_string(c.number) + ") ");
  }
  EXPECT_EQ(lobby->Title(), "Lobby");
  EXPECT_EQ(ann->UserName(), "ann");
  EXPECT_EQ(ann->Email(), "");
  EXPECT_EQ(present->UserName(), "ann");
  // A refused add must not leave a user in the loaded list either, or the list would show one that
  // has no row.
  EXPECT_EQ(admin_.Users()->Count(), 1);
  // One query covers several columns of the row: the old name is still there, and the refused
  // e-mail and last name left null, not empty or cut-off text.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM USERS WHERE USERNAME = 'ann' AND EMAIL IS NULL AND LASTNAME IS NULL"), 1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM USERS"), 1);
  EXPECT_EQ(Value("SELECT TITLE FROM ROOM WHERE ID_ROOM = 1").ToText(), "Lobby");
}

CORVALO_INSTANTIATE_DATABASE_TEST(RefusedWritesTest);

}  // namespace
}  // namespace corvalo::admin
