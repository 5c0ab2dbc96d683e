// Guards the users present in a room as VintalkDB shows them: the load, last
// visits, putting users out, writes on their USERS rows, the removed state.
#include <gtest/gtest.h>

#include "admin/vintalk_db.h"
#include "unit/admin/admin_database.h"

namespace corvalo::admin {
namespace {

using testing::Raised;
using testing::RaisedBy;

// Seeds two rooms and four users, then checks which answers of a room's present users come from
// the load and which from the database. Garden holds users 2 and 4, Lobby holds user 1, and user 3
// is in no room until a test brings it in. Tests change rows with SQL after the load to tell the
// two sources apart. Objects put out or reset stay in the test's hands, so that their removed
// state, error 1150, can be checked.
class ActiveUsersTest : public testing::AdminDatabaseTest {
 protected:
  void SetUp() override {
    AdminDatabaseTest::SetUp();
    AddRoomRow(1, "Lobby");
    AddRoomRow(3, "Garden");
    for (int32_t id = 1; id <= 4; ++id) AddUserRow(id, "user" + std::to_string(id));
    // Garden's rows go in with user 4 before user 2, so a list in number order cannot be mere
    // insertion order.
    AddPresence(3, 4);
    AddPresence(3, 2, "2026-03-04 05:06:07", "Y");  // on a break
    AddPresence(1, 1);
    conn_.Execute("UPDATE USERS SET EMAIL = 'two@example.org' WHERE ID_USER = 2");
  }

  // The 3 is the room's number, not its position; Garden is only the second room in the list.
  std::shared_ptr<Room> Garden() { return admin_.Rooms()->GetItemById(3); }
};

TEST_P(ActiveUsersTest, ListsThePresentUsersByNumberWithTheirLastVisit) {
  auto present = Garden()->ActiveUsers();
  ASSERT_EQ(present->Count(), 2);
  EXPECT_EQ(present->item(1)->UserName(), "user2") << "paused users are listed too";
  EXPECT_EQ(present->item(1)->Email(), "two@example.org");
  // The first name was never stored; the null column reads as empty text.
  EXPECT_EQ(present->item(1)->FirstName(), "");
  EXPECT_EQ(present->item(2)->Id(), 4);
  EXPECT_EQ(present->item(1)->DateLastVisit(), *automation::DateTime::FromCivil(2026, 3, 4, 5, 6, 7));
  EXPECT_EQ(present->GetItemByUserName("user4"), present->item(2));
  EXPECT_FALSE(present->GetItemByUserName("USER4"));
  EXPECT_EQ(present->GetItemById(2), present->item(1));

  // A room without presence rows gives an empty collection, not a null one; a position outside it
  // gives null.
  auto empty = admin_.Rooms()->Add("Attic")->ActiveUsers();
  EXPECT_EQ(empty->Count(), 0);
  EXPECT_FALSE(empty->item(1));
}

TEST_P(ActiveUsersTest, AUserWhoLeftRaises1800AndIsStillPutOut) {
  auto present = Garden()->ActiveUsers();
  auto two = present->item(1);
  Exec({"DELETE FROM ROOM_CHATUSER WHERE ID_USER = 2"});
  // The last visit is read from the row when asked for, so the deletion shows here although the
  // loaded list still holds the user.
  Raised left = RaisedBy([&] { two->DateLastVisit(); });
  EXPECT_EQ(left.number, 1800);
  EXPECT_EQ(left.source, "Corvalo ActiveUser");
  EXPECT_EQ(left.description, "The user (2) has leaved the room (Error 1800) ");

  // Positions run from 1 to 2 here; those on either side give false and raise nothing.
  EXPECT_FALSE(present->Remove(0));
  EXPECT_FALSE(present->Remove(3));
  EXPECT_TRUE(present->RemoveById(2)) << "true although the row was already gone";
  EXPECT_EQ(present->Count(), 1);
  // Putting the user out also marks the object held here as removed, so the error is now 1150
  // where the missing row alone gave 1800.
  EXPECT_EQ(RaisedBy([&] { two->Id(); }).number, 1150);
}

TEST_P(ActiveUsersTest, PuttingOutDeletesOnlyPresenceRows) {
  auto present = Garden()->ActiveUsers();
  EXPECT_FALSE(present->RemoveByUserName("nobody"));
  EXPECT_TRUE(present->RemoveByUserName("user4"));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM_CHATUSER WHERE ID_ROOM = 3"), 1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM USERS"), 4);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT"), 0) << "no leaving event";

  AddPresence(3, 3);  // entered after the load
  auto remaining = present->item(1);
  // The delete goes by room and not by the loaded list: the list holds only user 2, yet the row of
  // user 3 must go as well.
  present->RemoveAll();
  EXPECT_EQ(present->Count(), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM_CHATUSER WHERE ID_ROOM = 3"), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM_CHATUSER WHERE ID_ROOM = 1"), 1) << "other rooms stay";
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM USERS"), 4);
  EXPECT_EQ(RaisedBy([&] { remaining->UserName(); }).number, 1150);
}

TEST_P(ActiveUsersTest, WritesChangeTheUsersRowButNotTheLoadedUsers) {
  auto users = admin_.Users();  // loaded before the write
  auto two = Garden()->ActiveUsers()->item(1);
  std::string blanks = "  ";
  two->SetEmail(blanks);
  // A text of blanks is cleaned to nothing and stored as null, while the object reads it back as
  // empty text.
  EXPECT_TRUE(Value("SELECT EMAIL FROM USERS WHERE ID_USER = 2").IsNull());
  EXPECT_EQ(two->Email(), "");
  // The collection loaded earlier has its own copy of the user, so it keeps the old address until
  // it is loaded again.
  EXPECT_EQ(users->GetItemById(2)->Email(), "two@example.org");

  std::string taken = "user1";
  Raised used = RaisedBy([&] { two->SetUserName(taken); });
  EXPECT_EQ(used.number, 1805);
  EXPECT_EQ(used.source, "Corvalo ActiveUser");
  EXPECT_EQ(used.description, "The username is allready used : user1 (Error 1805) ");

  // Only the USERS row goes; the presence row stays. The error has the same number, 1800, as for a
  // user who left the room, so only its text tells the two cases apart.
  Exec({"DELETE FROM USERS WHERE ID_USER = 2"});
  std::string last = "x";
  Raised missing = RaisedBy([&] { two->SetLastName(last); });
  EXPECT_EQ(missing.number, 1800);
  EXPECT_EQ(missing.description, "The user doesn't exist in the database : 2 (Error 1800) ");
}

TEST_P(ActiveUsersTest, RoomResetRemovesTheCollectionMadeLast) {
  auto garden = Garden();
  auto first = garden->ActiveUsers();
  auto last = garden->ActiveUsers();
  EXPECT_NE(first, last) << "every read loads anew";
  auto user = last->item(1);
  // The reset runs down from the room to its last collection and on to the users in it, each
  // raising 1150 under its own source.
  garden->Reset();
  Raised removed = RaisedBy([&] { last->Count(); });
  EXPECT_EQ(removed.number, 1150);
  EXPECT_EQ(removed.source, "Corvalo ActiveUsers");
  EXPECT_EQ(RaisedBy([&] { user->UserName(); }).source, "Corvalo ActiveUser");
  EXPECT_EQ(first->Count(), 2) << "only the last one belongs to the room";
  EXPECT_EQ(RaisedBy([&] { garden->ActiveUsers(); }).source, "Corvalo Room");
}

CORVALO_INSTANTIATE_DATABASE_TEST(ActiveUsersTest);

}  // namespace
}  // namespace corvalo::admin
