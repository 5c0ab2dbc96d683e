// Guards VintalkDB and its rooms: loading, adding, renaming and removing, the
// removed state, and the numbered errors with their sources and texts.
#include <gtest/gtest.h>

#include "admin/vintalk_db.h"
#include "corvalo/classes.h"
#include "unit/admin/admin_database.h"

namespace corvalo::admin {
namespace {

using automation::Variant;
using testing::Raised;
using testing::RaisedBy;

// Works the room collection of a VintalkDB on each engine and compares what the objects say with
// what the tables hold. Rows written through conn_ play the part of another page: the loaded list
// does not see them, but the checks for used titles and the numbering do. Objects are fetched
// before a reset or removal so that the test still holds them when they must raise 1150. The last
// test repeats the main steps by name, as a script would make them.
class RoomsTest : public testing::AdminDatabaseTest {};

TEST_P(RoomsTest, ConnectStringGivesOneCollectionUntilSetAgain) {
  // Unlike admin_, which the fixture has set up, this object has never been given a connect
  // string.
  VintalkDB fresh;
  Raised none = RaisedBy([&] { fresh.Rooms(); });
  EXPECT_EQ(none.number, 1200);
  EXPECT_EQ(none.source, "Corvalo VintalkDB");
  EXPECT_EQ(none.description, "The connection string has not been defined yet (Error 1200) ");
  EXPECT_EQ(RaisedBy([&] { fresh.Users(); }).number, 1200);

  AddRoomRow(1, "Lobby");
  auto rooms = admin_.Rooms();
  EXPECT_EQ(admin_.Rooms(), rooms);
  auto lobby = rooms->item(1);
  ASSERT_TRUE(lobby);
  EXPECT_EQ(lobby->Title(), "Lobby");

  admin_.SetConnectString(connect_string());  // the same text still discards
  Raised removed = RaisedBy([&] { lobby->Title(); });
  EXPECT_EQ(removed.number, 1150);
  EXPECT_EQ(removed.source, "Corvalo Room");
  EXPECT_EQ(removed.description, "The Room object you are trying to access has been removed (Error 1150) ");
  // The number is the same for both, so the source is what tells a removed collection from a
  // removed room.
  EXPECT_EQ(RaisedBy([&] { rooms->Count(); }).source, "Corvalo Rooms");
  auto again = admin_.Rooms();
  EXPECT_NE(again, rooms);
  EXPECT_EQ(again->Count(), 1);
}

TEST_P(RoomsTest, ResetStaysUntilConnectStringIsSetAgain) {
  AddRoomRow(1, "Lobby");
  auto rooms = admin_.Rooms();
  auto lobby = rooms->item(1);
  rooms->Reset();
  rooms->Reset();  // a second Reset is no error
  EXPECT_EQ(RaisedBy([&] { rooms->Count(); }).number, 1150);
  EXPECT_EQ(RaisedBy([&] { lobby->Id(); }).number, 1150);
  EXPECT_EQ(RaisedBy([&] { admin_.Rooms()->Count(); }).number, 1150) << "the same, reset, object";
  admin_.SetConnectString(connect_string());
  EXPECT_EQ(admin_.Rooms()->Count(), 1);
}

TEST_P(RoomsTest, AddCleansTitlesAndRefusesEmptyAndUsedOnes) {
  auto rooms = admin_.Rooms();
  EXPECT_EQ(rooms->Add("  Lobby  ")->Title(), "Lobby");
  // Apostrophes and double quotes each become a hyphen, so it's "ours" is stored as it-s -ours-.
  EXPECT_EQ(rooms->Add("it's \"ours\"")->Title(), "it-s -ours-");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM WHERE TITLE = 'it-s -ours-'"), 1);

  // Blanks are trimmed before the check, so three of them count as an empty title.
  Raised empty = RaisedBy([&] { rooms->Add("   "); });
  EXPECT_EQ(empty.number, 1300);
  // Errors of Add carry "rooms" in small letters, while the removed state says "Corvalo Rooms".
  // Scripts see these texts, and the comparison heeds case.
  EXPECT_EQ(empty.source, "Corvalo rooms");
  EXPECT_EQ(empty.description, "Bad definition of title : empty string (Error 1300) ");

  Raised used = RaisedBy([&] { rooms->Add("Lobby"); });
  EXPECT_EQ(used.number, 1305);
  EXPECT_EQ(used.description, "The title is allready used : Lobby (Error 1305) ");

  // Added by another page after the load: only the database knows it.
  AddRoomRow(10, "Garden");
  EXPECT_EQ(RaisedBy([&] { rooms->Add("Garden"); }).number, 1305);

  auto next = rooms->Add("Attic");
  EXPECT_EQ(next->Id(), 11) << "the largest number plus one";
  // The list holds Lobby, it-s -ours- and Attic. Garden came in through SQL after the load, so it
  // is missing here but makes the table count 4.
  EXPECT_EQ(rooms->Count(), 3);
  EXPECT_EQ(rooms->item(3), next);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM"), 4);
}

TEST_P(RoomsTest, TitleDifferingOnlyInCaseFollowsTheEnginesLike) {
  auto rooms = admin_.Rooms();
  rooms->Add("Lobby");
  // The check for a used title is made by the database with LIKE, so the engine decides whether
  // case matters; with a plain comparison the SQLite branch would no longer hold.
  Raised result = RaisedBy([&] { rooms->Add("LOBBY"); });
  if (engine() == db::Engine::kSqlite) {
    EXPECT_EQ(result.number, 1305) << "SQLite's LIKE ignores case";
    EXPECT_EQ(rooms->Count(), 1);
  } else {
    EXPECT_EQ(result.number, 0) << "PostgreSQL's LIKE heeds case";
    EXPECT_EQ(rooms->Count(), 2);
  }
}

TEST_P(RoomsTest, WildcardsInTitlesAreLiteral) {
  auto rooms = admin_.Rooms();
  rooms->Add("Room A1");
  // Taken as a pattern, "%" would match "Room A1" and the add would be refused as used; the same
  // goes for "Room _1" below, whose underscore would match the A.
  EXPECT_EQ(rooms->Add("%")->Title(), "%");
  EXPECT_EQ(rooms->Add("Room _1")->Title(), "Room _1");
  EXPECT_EQ(RaisedBy([&] { rooms->Add("Room _1"); }).number, 1305);
  std::string title = "Room_A1";
  // Renaming needs the same care: as a pattern, "Room_A1" would match the old title "Room A1".
  rooms->item(1)->SetTitle(title);
  EXPECT_EQ(rooms->item(1)->Title(), "Room_A1");
}

TEST_P(RoomsTest, ANumberIsNeverGivenTwice) {
  auto rooms = admin_.Rooms();
  const int32_t first = rooms->Add("One")->Id();
  const int32_t second = rooms->Add("Two")->Id();
  EXPECT_TRUE(rooms->RemoveById(second));
  // With the highest room gone, the largest number left in the table plus one would be second
  // again, so the numbers given out must be remembered apart from the rows.
  EXPECT_EQ(rooms->Add("Three")->Id(), second + 1) << "the removed room's number stays used";
  rooms->RemoveAll();
  // Three rooms were added before, the last as second + 1; emptying the table does not start the
  // numbering over.
  EXPECT_EQ(rooms->Add("Four")->Id(), second + 2);
  EXPECT_GT(second, first);
}

TEST_P(RoomsTest, RemoveByPositionTitleAndNumber) {
  for (int32_t id = 1; id <= 4; ++id) AddRoomRow(id, "Room " + std::to_string(id));
  conn_.Execute("INSERT INTO ROOM_CHATUSER (ID_ROOM, ID_USER, DATE_LASTVISIT) VALUES (2, 7, '2026-01-01 00:00:00')");
  // Rooms 2 and 3 each get one event whose number equals the room's, so the counts below tell
  // whose event was deleted.
  for (int32_t room : {2, 3}) {
    conn_.Execute("INSERT INTO CHAT (ID_CHAT, ID_CHATEVENT, TEXT, DATE_CREATION) VALUES (" + std::to_string(room) +
                  ", 3, 'm', '2026-01-01 00:00:00')");
    conn_.Execute("INSERT INTO ROOM_CHAT (ID_ROOM, ID_CHAT) VALUES (" + std::to_string(room) + ", " +
                  std::to_string(room) + ")");
  }
  auto rooms = admin_.Rooms();
  auto second = rooms->item(2);
  auto third = rooms->item(3);

  // Positions run from 1 to 4; zero, one past the end and a negative one give false or null and
  // raise nothing.
  for (int32_t outside : {0, 5, -1}) {
    EXPECT_FALSE(rooms->Remove(outside));
    EXPECT_FALSE(rooms->item(outside)) << outside;
  }
  EXPECT_EQ(rooms->Count(), 4);

  EXPECT_TRUE(rooms->Remove(2));
  EXPECT_EQ(rooms->item(2), third) << "the rooms after it move up";
  EXPECT_EQ(RaisedBy([&] { second->Id(); }).number, 1150);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM WHERE ID_ROOM = 2"), 0);
  // Nothing of the room outlives it: a room added later never meets its
  // presence or its history.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM_CHATUSER WHERE ID_ROOM = 2"), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM_CHAT WHERE ID_ROOM = 2"), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT WHERE ID_CHAT = 2"), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM_CHAT WHERE ID_ROOM = 3"), 1) << "other rooms keep theirs";

  EXPECT_FALSE(rooms->RemoveByTitle("room 3")) << "case-sensitive";
  EXPECT_FALSE(rooms->RemoveByTitle(" Room 3")) << "not trimmed";
  EXPECT_TRUE(rooms->RemoveByTitle("Room 3"));
  EXPECT_FALSE(rooms->RemoveById(3));
  Exec({"DELETE FROM ROOM WHERE ID_ROOM = 4"});
  // The answer goes by the loaded list, which still had room 4; room 3 gave false because the list
  // had already dropped it.
  EXPECT_TRUE(rooms->RemoveById(4)) << "true also when the row was gone";
  EXPECT_EQ(rooms->Count(), 1);
  EXPECT_EQ(rooms->GetItemById(1)->Title(), "Room 1");
  EXPECT_EQ(rooms->GetItemByTitle("Room 1"), rooms->item(1));
  // Looking up a title in the list heeds case on both engines, unlike the used-title check in Add,
  // which on SQLite does not.
  EXPECT_FALSE(rooms->GetItemByTitle("ROOM 1"));
}

TEST_P(RoomsTest, RemoveAllDeletesRowsTheListNeverHad) {
  AddRoomRow(1, "Lobby");
  auto rooms = admin_.Rooms();
  auto lobby = rooms->item(1);
  AddRoomRow(2, "Added elsewhere");
  rooms->RemoveAll();
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM"), 0);
  EXPECT_EQ(rooms->Count(), 0) << "the collection stays usable";
  EXPECT_EQ(RaisedBy([&] { lobby->Title(); }).number, 1150);
  // The earlier rows were written by SQL and not by Add, so their numbers were not kept as given
  // out and the numbering begins at 1.
  EXPECT_EQ(rooms->Add("Lobby")->Id(), 1);
}

TEST_P(RoomsTest, RenameStoresTheCleanedTitleAndKeepsTheOldOneOnNoChange) {
  AddRoomRow(1, "Lobby");
  AddRoomRow(2, "Garden");
  auto rooms = admin_.Rooms();
  auto lobby = rooms->item(1);

  std::string title = "  Tom's Bar ";
  lobby->SetTitle(title);
  EXPECT_EQ(title, "Tom-s Bar") << "the argument receives the cleaned title";
  EXPECT_EQ(lobby->Title(), "Tom-s Bar");
  EXPECT_EQ(Value("SELECT TITLE FROM ROOM WHERE ID_ROOM = 1").ToText(), "Tom-s Bar");

  // The present title, an empty one and blanks all leave the room as it is without an error,
  // whereas Add raises 1300 for an empty title. The present title must not be reported as used
  // because of the room's own row.
  for (std::string same : {std::string("Tom-s Bar"), std::string(""), std::string("   ")}) {
    lobby->SetTitle(same);
    EXPECT_EQ(lobby->Title(), "Tom-s Bar");
  }
  EXPECT_EQ(Value("SELECT TITLE FROM ROOM WHERE ID_ROOM = 1").ToText(), "Tom-s Bar");

  std::string taken = "Garden";
  Raised used = RaisedBy([&] { lobby->SetTitle(taken); });
  EXPECT_EQ(used.number, 1405);
  EXPECT_EQ(used.source, "Corvalo room");
  EXPECT_EQ(used.description, "The title is allready used : Garden (Error 1405) ");
  EXPECT_EQ(lobby->Title(), "Tom-s Bar");
}

TEST_P(RoomsTest, RenameOfARoomWhoseRowIsGone) {
  AddRoomRow(1, "Lobby");
  AddRoomRow(2, "Garden");
  auto rooms = admin_.Rooms();
  auto lobby = rooms->item(1);
  Exec({"DELETE FROM ROOM WHERE ID_ROOM = 1"});

  std::string fresh = "Attic";
  Raised missing = RaisedBy([&] { lobby->SetTitle(fresh); });
  EXPECT_EQ(missing.number, 1400);
  EXPECT_EQ(missing.source, "Corvalo room");
  EXPECT_EQ(missing.description, "The room doesn't exist in the database : 1 (Error 1400) ");

  std::string taken = "Garden";
  // A used title is reported ahead of the missing row: room 1 has no row any more, yet the error
  // is 1405 and not 1400.
  EXPECT_EQ(RaisedBy([&] { lobby->SetTitle(taken); }).number, 1405);
  EXPECT_EQ(lobby->Title(), "Lobby");
}

TEST_P(RoomsTest, ByNameThroughTheClassFactory) {
  AddRoomRow(1, "Lobby");
  // Class and member names are matched without regard to case: the object is created in small
  // letters, and "connectstring" and "ConnectString" reach the same property.
  auto object = LibraryClasses().Create("corvalo.vintalkdb");
  EXPECT_EQ(object->ClassName(), "VintalkDB");
  object->Put("connectstring", Variant(connect_string()));
  EXPECT_EQ(object->Get("ConnectString").ToText(), connect_string());
  auto rooms = object->Get("Rooms").ToObject();
  EXPECT_EQ(rooms->Get("Count").ToInt32(), 1);
  auto lobby = rooms->Get("", {Variant(int32_t{1})}).ToObject();  // the default member
  EXPECT_EQ(lobby->Get("Title").ToText(), "Lobby");
  // A position outside the list reaches a script as a null object, not as an error.
  EXPECT_EQ(rooms->Get("item", {Variant(int32_t{0})}).ToObject(), nullptr);

  // A property write hands the cleaned title back in its argument.
  std::vector<Variant> args = {Variant(" it's ")};
  lobby->Invoke("Title", automation::CallKind::kPut, args);
  EXPECT_EQ(args[0].ToText(), "it-s");

  std::vector<Variant> add = {Variant("Garden")};
  auto garden = rooms->Call("Add", add).ToObject();
  EXPECT_EQ(garden->Get("Id").ToInt32(), 2);

  // The loop ends when Next gives nothing more.
  auto enumerator = std::dynamic_pointer_cast<automation::Enumerator>(rooms->Get("NewEnum").ToObject());
  ASSERT_TRUE(enumerator);
  std::vector<std::string> titles;
  while (auto item = enumerator->Next()) titles.push_back(item->ToObject()->Get("Title").ToText());
  // The enumerator shows the list as it now stands, with the renamed room first and the added one
  // after it.
  EXPECT_EQ(titles, (std::vector<std::string>{"it-s", "Garden"}));

  std::vector<Variant> remove = {Variant(int32_t{1})};
  EXPECT_TRUE(rooms->Call("RemoveById", remove).ToBool());
  // A call by name raises the same error 1150 as a direct one, so a script can tell that the room
  // was removed.
  EXPECT_EQ(RaisedBy([&] { lobby->Get("Id"); }).number, 1150);
}

CORVALO_INSTANTIATE_DATABASE_TEST(RoomsTest);

}  // namespace
}  // namespace corvalo::admin
