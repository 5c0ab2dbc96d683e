// Guards `corvalo messages`, `bans` and `history` as an operator runs them,
// on both engines: the tab-separated lists and the JSON, what a private
// message shows where, the changes, failures with status 1 and usage errors
// with status 2.
#include <gtest/gtest.h>

#include <string>

#include "support/run_command.h"
#include "support/test_database.h"

namespace corvalo {
namespace {

using testing::CommandResult;
using testing::RunCorvalo;
using testing::ShellQuoted;

// Runs the corvalo command against a database seeded anew for each test and compares what it
// prints, its exit status and the rows it leaves. SetUp builds the tables and fills two rooms, Run
// hands the command the fixture's own connect string, and Scalar and Exec reach past the command
// to read or change rows directly. The tests rely on the seeded numbers: messages 10 to 12 are in
// room 1 and 13 is in room 2.
class CliModerationTest : public testing::DatabaseTest {
 protected:
  // The order matters: init-db has to succeed before the inserts, which need its tables. A failed
  // ASSERT returns from SetUp, so the inserts are then not tried.
  void SetUp() override {
    testing::DatabaseTest::SetUp();
    ASSERT_EQ(Run("init-db").status, 0);
    // Room 1 holds: ann's entry (a system event), a public message with a
    // tab, a quote and a line end, a private one to bob; room 2 one of its own.
    Exec({"INSERT INTO ROOM (ID_ROOM, TITLE) VALUES (1, 'Lobby')",
          "INSERT INTO ROOM (ID_ROOM, TITLE) VALUES (2, 'Garden')",
          "INSERT INTO USERS (ID_USER, USERNAME) VALUES (1, 'ann')",
          "INSERT INTO USERS (ID_USER, USERNAME) VALUES (2, 'bob')",
          "INSERT INTO CHAT (ID_CHAT, ID_CHATEVENT, TEXT, DATE_CREATION)"
          " VALUES (10, 1, 'ann comes in', '2026-03-01 10:00:00')",
          "INSERT INTO CHAT (ID_CHAT, ID_CHATEVENT, ID_USER_FROM, TEXT, DATE_CREATION)"
          " VALUES (11, 3, 1, 'say \"hi\"\tall\nnow \\ ok', '2026-03-01 10:01:00')",
          "INSERT INTO CHAT (ID_CHAT, ID_CHATEVENT, ID_USER_FROM, ID_USER_TO, TEXT, DATE_CREATION)"
          " VALUES (12, 4, 1, 2, 'secret', '2026-03-01 10:02:00')",
          "INSERT INTO CHAT (ID_CHAT, ID_CHATEVENT, ID_USER_FROM, TEXT, DATE_CREATION)"
          " VALUES (13, 3, 2, 'elsewhere', '2026-03-01 10:03:00')",
          "INSERT INTO ROOM_CHAT (ID_ROOM, ID_CHAT) VALUES (1, 10)",
          "INSERT INTO ROOM_CHAT (ID_ROOM, ID_CHAT) VALUES (1, 11)",
          "INSERT INTO ROOM_CHAT (ID_ROOM, ID_CHAT) VALUES (1, 12)",
          "INSERT INTO ROOM_CHAT (ID_ROOM, ID_CHAT) VALUES (2, 13)"});
  }
  // Puts --db right after the verb, so operands follow an option: "messages --db '...' 1 list".
  // Only the connect string is quoted here; a caller whose argument holds blanks quotes it inside
  // rest.
  CommandResult Run(const std::string& verb, const std::string& rest = "") {
    return RunCorvalo(verb + " --db " + ShellQuoted(connect_string()) + " " + rest);
  }
};

TEST_P(CliModerationTest, MessagesListAndRemove) {
  // The tab and the line end stored in message 11 each come out as one blank, which keeps a
  // message on one row of six columns. Message 10 has no sender, so its FROM is empty.
  EXPECT_EQ(Run("messages", "1 list").output,
            "ID\tDATE\tEVENT\tFROM\tTO\tTEXT\n"
            "10\t2026-03-01 10:00:00\t1\t\t\tann comes in\n"
            "11\t2026-03-01 10:01:00\t3\tann\t\tsay \"hi\" all now \\ ok\n"
            "12\t2026-03-01 10:02:00\t4\tann\tbob\tsecret\n");
  // The newest of room 1 is 12; 13 is newer but belongs to room 2.
  EXPECT_EQ(Run("messages", "1 list --last 1").output,
            "ID\tDATE\tEVENT\tFROM\tTO\tTEXT\n12\t2026-03-01 10:02:00\t4\tann\tbob\tsecret\n");

  // Message 13 exists, so this fails only because the removal looks at the room as well as the
  // number.
  CommandResult other_room = Run("messages", "1 remove 13");
  EXPECT_EQ(other_room.status, 1);
  EXPECT_EQ(other_room.output, "corvalo messages: room 1 holds no message 13\n");
  EXPECT_EQ(Run("messages", "1 remove 11").status, 0);
  // Both the message and its link to the room must go; 10, 12 and 13 stay, which makes three.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT WHERE ID_CHAT = 11"), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM_CHAT WHERE ID_CHAT = 11"), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT"), 3);
  EXPECT_EQ(Run("messages", "1 remove 11").status, 1);
}

TEST_P(CliModerationTest, BansListAddRemove) {
  // With no bans the header is still printed.
  EXPECT_EQ(Run("bans", "list").output, "ID\tKIND\tVALUE\tUNTIL\tREASON\tCREATED\n");
  CommandResult added = Run("bans", "add name ann --reason 'spam\tagain'");
  ASSERT_EQ(added.status, 0) << added.output;
  // Finding the text at position 0 means the output starts with it. The comparison stops before
  // the creation time, which the test can't know; the two tabs after ann are the empty UNTIL.
  EXPECT_EQ(added.output.rfind("1\tname\tann\t\tspam again\t", 0), 0u) << added.output;
  CommandResult timed = Run("bans", "add address 10.0.0.9 --for 2h");
  ASSERT_EQ(timed.status, 0) << timed.output;
  // A reason that was not given is stored as NULL, and so is the end of a ban without --for.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM SITE_BAN WHERE KIND = 'A' AND DATE_UNTIL IS NOT NULL AND REASON IS NULL"), 1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM SITE_BAN WHERE KIND = 'N' AND DATE_UNTIL IS NULL"), 1);
  const std::string list = Run("bans", "list").output;
  EXPECT_NE(list.find("\n1\tname\tann\t\tspam again\t"), std::string::npos) << list;
  // The leading line end ties the match to the start of a row, and the final 2 is the first digit
  // of the year in UNTIL, so an empty end would not match.
  EXPECT_NE(list.find("\n2\taddress\t10.0.0.9\t2"), std::string::npos) << list;

  // A ban that ran out is no longer listed nor removable.
  Exec({"UPDATE SITE_BAN SET DATE_UNTIL = DATE_CREATED WHERE ID_BAN = 2"});
  EXPECT_EQ(Run("bans", "list").output.find("10.0.0.9"), std::string::npos);
  EXPECT_EQ(Run("bans", "remove 1").status, 0);
  CommandResult gone = Run("bans", "remove 1");
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.output, "corvalo bans: there is no ban 1\n");
  // A blank value is an argument that was given, so it fails with 1; leaving the value out is a
  // usage error with 2, as UsageErrors checks.
  CommandResult empty = Run("bans", "add name ' '");
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.output, "corvalo bans: Give the name or the address to ban.\n");
}

TEST_P(CliModerationTest, BanValuesAreCheckedAndNotAddedTwice) {
  const struct {
    const char* args;
    int status;
    const char* said;
  } cases[] = {
      {"add address '::ffff:10.0.0.7 '", 0, "1\taddress\t10.0.0.7\t"},
      {"add address 10.0.0.7", 1, "corvalo bans: Ban 1 already keeps out 10.0.0.7; lift it first to ban again.\n"},
      {"add address 10.0.0.7/8", 1,
       "corvalo bans: \"10.0.0.7/8\" has bits set past its prefix; the network is 10.0.0.0/8.\n"},
      {"add address example.org", 1, "is not an IPv4 or IPv6 address nor a network"},
      {"add address 2001:db8::/129", 1, "a whole number from 0 to 128"},
      {"add address 2001:DB8::/32", 0, "2\taddress\t2001:db8::/32\t"},
      {"add name bob", 0, "3\tname\tbob\t"},
      {"add name bob --for 2h", 1, "Ban 3 already keeps out bob"},
  };
  for (const auto& c : cases) {
    CommandResult result = Run("bans", c.args);
    EXPECT_EQ(result.status, c.status) << c.args << "\n" << result.output;
    EXPECT_NE(result.output.find(c.said), std::string::npos) << c.args << "\n" << result.output;
  }
  // Three of the eight cases were accepted, and the refused ones left no row.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM SITE_BAN"), 3);
}

TEST_P(CliModerationTest, HistoryInOrderPublicOnlyUnlessAsked) {
  EXPECT_EQ(Run("history", "1").output,
            "ID\tDATE\tEVENT\tFROM\tTEXT\n"
            "10\t2026-03-01 10:00:00\t1\t\tann comes in\n"
            "11\t2026-03-01 10:01:00\t3\tann\tsay \"hi\" all now \\ ok\n");
  // The start is inclusive: 10:01 is read as 10:01:00, the very moment of message 11. This table
  // has no TO column, so the recipient shows only in the JSON.
  EXPECT_EQ(Run("history", "1 --private --since '2026-03-01 10:01'").output,
            "ID\tDATE\tEVENT\tFROM\tTEXT\n"
            "11\t2026-03-01 10:01:00\t3\tann\tsay \"hi\" all now \\ ok\n"
            "12\t2026-03-01 10:02:00\t4\tann\tsecret\n");
  // Unlike the table, the JSON keeps the tab and the line end, as escapes, and a public message
  // has no "to" key.
  EXPECT_EQ(Run("history", "1 --format json --since 2026-03-01T10:01:00").output,
            "[\n{\"id\":11,\"date\":\"2026-03-01 10:01:00\",\"event\":3,\"from\":\"ann\","
            "\"text\":\"say \\\"hi\\\"\\tall\\nnow \\\\ ok\"}\n]\n");
  EXPECT_EQ(Run("history", "1 --format json --private --since 2026-03-01T10:02").output,
            "[\n{\"id\":12,\"date\":\"2026-03-01 10:02:00\",\"event\":4,\"from\":\"ann\",\"to\":\"bob\","
            "\"text\":\"secret\"}\n]\n");
  EXPECT_EQ(Run("history", "1 --format json --since 2026-03-02").output, "[]\n") << "nothing since";
}

TEST_P(CliModerationTest, ARoomThatDoesNotExistIsAFailure) {
  for (const char* verb : {"messages", "history"}) {
    // messages needs an action after the room, while history takes the room alone.
    CommandResult result = Run(verb, std::string(verb) == "messages" ? "77 list" : "77");
    EXPECT_EQ(result.status, 1) << verb << ": " << result.output;
    EXPECT_NE(result.output.find("corvalo " + std::string(verb) + ": there is no room 77"), std::string::npos)
        << result.output;
  }
}

TEST_P(CliModerationTest, UsageErrors) {
  for (const char* words :
       {"messages 1", "messages x list", "messages 1 remove", "messages 1 list --last -2",
        "messages 1 remove 3 --last 2", "bans", "bans add room ann", "bans add name", "bans add name ann --for 2weeks",
        "bans add name ann --for 0m", "bans remove x", "bans list --reason r", "history", "history 1 --format xml",
        "history 1 --since yesterday", "history 1 --private=yes"}) {
    std::string line(words);
    const size_t blank = line.find(' ');
    // The line is split at its first blank because Run puts --db after the verb. A bare verb has
    // no blank, and without the check npos + 1 would wrap to 0 and pass the verb a second time as
    // an operand.
    CommandResult result = Run(line.substr(0, blank), blank == std::string::npos ? "" : line.substr(blank + 1));
    EXPECT_EQ(result.status, 2) << words << ": " << result.output;
    EXPECT_NE(result.output.find("usage: corvalo"), std::string::npos) << words;
  }
}

// The TEST_P cases above run only through this instantiation.
CORVALO_INSTANTIATE_DATABASE_TEST(CliModerationTest);

}  // namespace
}  // namespace corvalo
