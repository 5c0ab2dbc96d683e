// Guards the registered users of VintalkDB: adding with cleaned texts and
// nulls, the property writes and their errors, another spelling of a
// registered name refused, removal and the removed state.
#include <gtest/gtest.h>

#include "admin/vintalk_db.h"
#include "unit/admin/admin_database.h"

namespace corvalo::admin {
namespace {

using testing::Raised;
using testing::RaisedBy;

// Checks the user collection of the administration object from both sides: what its methods
// return, and what the USERS table holds afterwards. Rows are planted or deleted over the
// fixture's own connection, before the collection is first fetched when they should be loaded, and
// after it when the test needs memory and database to disagree. Failures are caught as number,
// source and description, where errors of the collection and errors of a single user carry
// different numbers and sources. User objects taken before a removal are kept, to show how they
// answer afterwards.
class UsersTest : public testing::AdminDatabaseTest {};

TEST_P(UsersTest, AddStoresCleanedTextsAndNullsForEmptyOnes) {
  auto users = admin_.Users();
  // Texts are trimmed first, so " ann " is stored as "ann" and the two blanks count as empty.
  // Empty optional texts become nulls in the table but read back as "".
  auto ann = users->Add(" ann ", "", "  ", "");
  EXPECT_EQ(ann->UserName(), "ann");
  EXPECT_EQ(ann->FirstName(), "");
  EXPECT_EQ(ann->Email(), "");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM USERS WHERE USERNAME = 'ann' AND FIRSTNAME IS NULL "
                   "AND LASTNAME IS NULL AND EMAIL IS NULL"),
            1);
  // Both kinds of quote turn into a hyphen, the single one in the user name and the double one in
  // the last name. As the second row in a fresh table, this user gets number 2.
  auto bob = users->Add("o'brien", "Bob", "O\"Brien", "bob@example.org");
  EXPECT_EQ(bob->UserName(), "o-brien");
  EXPECT_EQ(bob->LastName(), "O-Brien");
  EXPECT_EQ(bob->Id(), 2);
  EXPECT_EQ(Value("SELECT EMAIL FROM USERS WHERE ID_USER = 2").ToText(), "bob@example.org");

  // Three blanks are trimmed to nothing before the name is checked, so they give the error for an
  // empty string.
  Raised empty = RaisedBy([&] { users->Add("   ", "a", "b", "c"); });
  EXPECT_EQ(empty.number, 1500);
  EXPECT_EQ(empty.source, "Corvalo users");
  EXPECT_EQ(empty.description, "Bad definition of username : empty string (Error 1500) ");

  EXPECT_EQ(RaisedBy([&] { users->Add("ann", "", "", ""); }).number, 1505);
  // The collection doesn't know this row, so the refusal below shows that Add also looks in the
  // database and not just at the users it has loaded.
  AddUserRow(9, "carl");  // registered by the chat after the load
  Raised used = RaisedBy([&] { users->Add("carl", "", "", ""); });
  EXPECT_EQ(used.number, 1505);
  EXPECT_EQ(used.description, "The username is allready used : carl (Error 1505) ");
  // Only ann and bob count: the refused adds left no entry behind, and carl's row was not pulled
  // in by the failed attempt.
  EXPECT_EQ(users->Count(), 2);
}

TEST_P(UsersTest, PropertyWritesStoreCleanedValuesAndNulls) {
  AddUserRow(1, "ann");
  AddUserRow(2, "bob");
  auto users = admin_.Users();
  auto ann = users->item(1);

  // The setters take a non-const reference and write the cleaned text back into it, which is why
  // each value here is a named variable and not a literal.
  std::string last = "d'Arc";
  ann->SetLastName(last);
  EXPECT_EQ(last, "d-Arc") << "the argument receives the cleaned value";
  EXPECT_EQ(Value("SELECT LASTNAME FROM USERS WHERE ID_USER = 1").ToText(), "d-Arc");
  // A blank last name clears the column to null. This differs from the user name further down,
  // where an empty value leaves the old one in place.
  std::string blanks = "   ";
  ann->SetLastName(blanks);
  EXPECT_EQ(ann->LastName(), "");
  EXPECT_TRUE(Value("SELECT LASTNAME FROM USERS WHERE ID_USER = 1").IsNull());
  std::string first = "Ann", email = "ann@example.org";
  ann->SetFirstName(first);
  ann->SetEmail(email);
  EXPECT_EQ(Value("SELECT FIRSTNAME FROM USERS WHERE ID_USER = 1").ToText(), "Ann");
  EXPECT_EQ(ann->Email(), "ann@example.org");

  std::string name = " anne ";
  ann->SetUserName(name);
  EXPECT_EQ(ann->UserName(), "anne");
  std::string nothing;
  ann->SetUserName(nothing);
  EXPECT_EQ(ann->UserName(), "anne") << "an empty name changes nothing";
  EXPECT_EQ(Value("SELECT USERNAME FROM USERS WHERE ID_USER = 1").ToText(), "anne");

  // The name belongs to row 2, so the write is refused with 1605, the single user's counterpart of
  // the 1505 that Add raises, and ann keeps "anne".
  std::string taken = "bob";
  Raised used = RaisedBy([&] { ann->SetUserName(taken); });
  EXPECT_EQ(used.number, 1605);
  EXPECT_EQ(used.source, "Corvalo user");
  EXPECT_EQ(used.description, "The username is allready used : bob (Error 1605) ");
  EXPECT_EQ(ann->UserName(), "anne");
}

// Names are compared by a folded form in which letter case and look-alike characters make no
// difference, while the stored text keeps the spelling it was given.
TEST_P(UsersTest, AnotherSpellingOfARegisteredNameIsTaken) {
  auto users = admin_.Users();
  auto ann = users->Add("Ann", "", "", "");
  users->Add("bob", "", "", "");
  for (const char* name : {"ANN", "ann", "\u0430nn"}) {  // the last with a Cyrillic a
    SCOPED_TRACE(name);
    EXPECT_EQ(RaisedBy([&] { users->Add(name, "", "", ""); }).number, 1505);
  }
  // The middle character is the digit zero, yet the name counts as bob's.
  std::string look_alike = "B0B";
  EXPECT_EQ(RaisedBy([&] { ann->SetUserName(look_alike); }).number, 1605);
  // A user's own row must not count as a clash, or nobody could change the capitals of their own
  // name.
  std::string own = "ANN";
  ann->SetUserName(own);
  EXPECT_EQ(ann->UserName(), "ANN") << "its own name in another spelling";
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM USERS"), 2);
}

TEST_P(UsersTest, WritesOnAUserWhoseRowIsGoneRaise1600) {
  AddUserRow(1, "ann");
  AddUserRow(2, "bob");
  auto ann = admin_.Users()->item(1);
  // The object stays in memory while its row disappears, so each write has to notice that there is
  // nothing left to update.
  Exec({"DELETE FROM USERS WHERE ID_USER = 1"});
  using Write = void (User::*)(std::string&);
  // The four setters share one signature, so a single loop over member pointers covers them. The
  // name "x" matches no other user, which lets SetUserName reach the missing-row error too.
  for (Write write : {&User::SetLastName, &User::SetFirstName, &User::SetEmail, &User::SetUserName}) {
    std::string value = "x";
    Raised missing = RaisedBy([&] { (ann.get()->*write)(value); });
    EXPECT_EQ(missing.number, 1600);
    EXPECT_EQ(missing.source, "Corvalo user");
    EXPECT_EQ(missing.description, "The user doesn't exist in the database : 1 (Error 1600) ");
  }
  // With a name held by another row, the clash is reported and not the missing row: 1605 takes
  // precedence over 1600.
  std::string taken = "bob";
  EXPECT_EQ(RaisedBy([&] { ann->SetUserName(taken); }).number, 1605) << "the one row found is another user's";
}

TEST_P(UsersTest, RemoveLeavesPresenceRowsAndResetsTheUser) {
  for (int32_t id = 1; id <= 3; ++id) AddUserRow(id, "user" + std::to_string(id));
  AddPresence(1, 2);
  auto users = admin_.Users();
  // Both objects are fetched before the removal, so the test can compare identities and query a
  // user that has left the collection.
  auto second = users->item(2);
  auto third = users->item(3);
  // Positions start at 1. Zero removes nothing and yields no user, and neither call raises an
  // error.
  EXPECT_FALSE(users->Remove(0));
  EXPECT_FALSE(users->item(0));
  // Removal by name wants the exact spelling, unlike the clash check on adding, which treats other
  // spellings as the same name.
  EXPECT_FALSE(users->RemoveByUserName("USER2")) << "case-sensitive";
  EXPECT_TRUE(users->RemoveByUserName("user2"));
  // The users behind the removed one move up: the object that was at position 3 is now at 2, and
  // it is the same object, not a reloaded copy.
  EXPECT_EQ(users->item(2), third);
  EXPECT_EQ(RaisedBy([&] { second->UserName(); }).source, "Corvalo User");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM USERS WHERE ID_USER = 2"), 0);
  // The presence row planted for user 2 survives, since removal touches only USERS here.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM_CHATUSER WHERE ID_USER = 2"), 1);
  EXPECT_EQ(users->GetItemByUserName("user3"), third);
  EXPECT_EQ(users->GetItemById(1)->UserName(), "user1");

  // This row was never loaded, so an empty table afterwards proves that RemoveAll clears more than
  // the users it holds.
  AddUserRow(8, "elsewhere");
  users->RemoveAll();
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM USERS"), 0);
  EXPECT_EQ(users->Count(), 0);
  EXPECT_EQ(RaisedBy([&] { third->Id(); }).number, 1150);

  // After RemoveAll the collection is empty but still answers Count with 0. Reset goes further and
  // puts the collection itself in the removed state, where even Count raises 1150.
  users->Reset();
  Raised removed = RaisedBy([&] { users->Count(); });
  EXPECT_EQ(removed.source, "Corvalo Users");
  EXPECT_EQ(removed.description, "The Users object you are trying to access has been removed (Error 1150) ");
}

TEST_P(UsersTest, ConnectStringResetsTheUsers) {
  AddUserRow(1, "ann");
  auto users = admin_.Users();
  // Repeated calls hand out the same collection until the connect string is set again.
  EXPECT_EQ(admin_.Users(), users);
  auto ann = users->item(1);
  // Setting the very same string is enough to invalidate users handed out earlier. The next call
  // to Users loads afresh and finds ann's row still there.
  admin_.SetConnectString(connect_string());
  EXPECT_EQ(RaisedBy([&] { ann->Email(); }).number, 1150);
  EXPECT_EQ(admin_.Users()->Count(), 1);
}

CORVALO_INSTANTIATE_DATABASE_TEST(UsersTest);

}  // namespace
}  // namespace corvalo::admin
