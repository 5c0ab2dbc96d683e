// Guards `corvalo rooms`, `users`, `present` and `hash-password` as an
// operator runs them: the tab-separated lists, the changes, the numbered
// errors on stderr with status 1, usage errors with status 2, and the
// password asked on a terminal without echo.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "admin/password_hash.h"
#include "db/connection.h"
#include "db/recordset.h"
#include "support/run_command.h"
#include "support/test_database.h"

namespace corvalo {
namespace {

using testing::CommandResult;
using testing::RunCorvalo;
using testing::ShellQuoted;

// Prepares a fresh database through the command itself, then runs the verbs against it. Output and
// exit status are compared as an operator would see them.
class CliAdminTest : public testing::DatabaseTest {
 protected:
  void SetUp() override {
    testing::DatabaseTest::SetUp();
    ASSERT_EQ(Run("init-db").status, 0);
  }
  CommandResult Run(const std::string& verb, const std::string& rest = "") {
    // The database option goes between the verb and the rest, as in "rooms --db ... add Garden".
    // `rest` reaches the shell as written, so a caller quotes what holds blanks or apostrophes.
    return RunCorvalo(verb + " --db " + ShellQuoted(connect_string()) + " " + rest);
  }
  // Writes rows directly, on a connection that lives for one statement and is gone before the next
  // command runs.
  void Exec(const std::string& sql) {
    db::Connection connection;
    connection.Open(connect_string());
    connection.Execute(sql);
  }
};

TEST_P(CliAdminTest, RoomsListAddRenameRemove) {
  // init-db leaves no rooms behind, so the list is its heading alone and the first room added gets
  // number 1.
  EXPECT_EQ(Run("rooms", "list").output, "ID\tTITLE\n");
  // The title is changed on its way in: the outer blanks go and the apostrophe becomes a hyphen,
  // so "  Tom's Bar " is stored as "Tom-s Bar". The double quotes carry the apostrophe through the
  // shell.
  CommandResult added = Run("rooms", "add \"  Tom's Bar \"");
  EXPECT_EQ(added.status, 0);
  EXPECT_EQ(added.output, "1\tTom-s Bar\n");
  EXPECT_EQ(Run("rooms", "add Garden").status, 0);
  EXPECT_EQ(Run("rooms", "rename 1 Attic").status, 0);
  EXPECT_EQ(Run("rooms", "list").output, "ID\tTITLE\n1\tAttic\n2\tGarden\n");

  // Garden is the title of room 2, so room 1 cannot take it. The whole line is compared, with the
  // blank at its end.
  CommandResult used = Run("rooms", "rename 1 Garden");
  EXPECT_EQ(used.status, 1);
  EXPECT_EQ(used.output, "corvalo rooms: error 1405: The title is allready used : Garden (Error 1405) \n");
  // A single blank is trimmed away like the outer blanks above, which leaves an empty title.
  CommandResult empty = Run("rooms", "add ' '");
  EXPECT_EQ(empty.status, 1);
  EXPECT_NE(empty.output.find("error 1300: Bad definition of title : empty string (Error 1300) "), std::string::npos);
  EXPECT_EQ(Run("rooms", "remove 7").status, 1);
  EXPECT_EQ(Run("rooms", "remove 1").status, 0);
  EXPECT_EQ(Run("rooms", "list").output, "ID\tTITLE\n2\tGarden\n");
  // A title holding a tab or a line end still lists as one row.
  ASSERT_EQ(Run("rooms", "add 'Back\tYard\nWest'").status, 0);
  // The tab and the line end inside the title each became a blank; otherwise this one room would
  // add a column and a second row.
  EXPECT_EQ(Run("rooms", "list").output, "ID\tTITLE\n2\tGarden\n3\tBack Yard West\n");
}

TEST_P(CliAdminTest, UsersListAddRemove) {
  // The last name was not given, yet its tab is still printed, so the address stays in the fifth
  // column.
  EXPECT_EQ(Run("users", "add ann --first Ann --email ann@example.org").output, "1\tann\tAnn\t\tann@example.org\n");
  // The value of an option may follow an equals sign as well as a blank.
  EXPECT_EQ(Run("users", "add bob --last=Stone").status, 0);
  EXPECT_EQ(Run("users", "list").output,
            "ID\tUSERNAME\tFIRSTNAME\tLASTNAME\tEMAIL\n1\tann\tAnn\t\tann@example.org\n2\tbob\t\tStone\t\n");
  CommandResult used = Run("users", "add ann");
  EXPECT_EQ(used.status, 1);
  EXPECT_NE(used.output.find("error 1505: The username is allready used : ann (Error 1505) "), std::string::npos);
  EXPECT_EQ(Run("users", "remove 1").status, 0);
  // The user is gone after the first removal, and removing a number that does not exist is an
  // error, not a silent success.
  EXPECT_EQ(Run("users", "remove 1").status, 1);
  EXPECT_EQ(Run("users", "list").output, "ID\tUSERNAME\tFIRSTNAME\tLASTNAME\tEMAIL\n2\tbob\t\tStone\t\n");
}

TEST_P(CliAdminTest, PresentListAndRemove) {
  // The room and the users are inserted before the presences, which refer to them by number.
  Exec("INSERT INTO ROOM (ID_ROOM, TITLE) VALUES (1, 'Lobby')");
  Exec("INSERT INTO USERS (ID_USER, USERNAME, EMAIL) VALUES (5, 'ann', 'a@x')");
  Exec("INSERT INTO USERS (ID_USER, USERNAME) VALUES (6, 'bob')");
  Exec("INSERT INTO ROOM_CHATUSER (ID_ROOM, ID_USER, DATE_LASTVISIT) VALUES (1, 5, '2026-03-04 05:06:07')");
  Exec("INSERT INTO ROOM_CHATUSER (ID_ROOM, ID_USER, DATE_LASTVISIT, PAUSE) VALUES (1, 6, '2026-03-04 06:00:00', 'Y')");
  // bob is listed although his PAUSE is set: a paused visitor still counts as present.
  EXPECT_EQ(Run("present", "1 list").output,
            "ID\tUSERNAME\tFIRSTNAME\tLASTNAME\tEMAIL\tDATELASTVISIT\n"
            "5\tann\t\t\ta@x\t2026-03-04 05:06:07\n6\tbob\t\t\t\t2026-03-04 06:00:00\n");
  EXPECT_EQ(Run("present", "1 remove 5").status, 0);
  EXPECT_EQ(Run("present", "1 remove 5").status, 1) << "no longer there";
  EXPECT_EQ(Run("present", "1 list").output,
            "ID\tUSERNAME\tFIRSTNAME\tLASTNAME\tEMAIL\tDATELASTVISIT\n6\tbob\t\t\t\t2026-03-04 06:00:00\n");
  // An unknown room is an error and not an empty list, so an operator notices a mistyped number.
  EXPECT_EQ(Run("present", "2 list").status, 1) << "no such room";
}

CORVALO_INSTANTIATE_DATABASE_TEST(CliAdminTest);

TEST(CliAdminUsageTest, UsageErrorsExit2) {
  // The lines lack a verb's action or operand, have one too many, use an option in the wrong
  // place, or give a word or a fraction where a whole number belongs. None passes a database, so
  // they have to be refused for their wording.
  for (const char* line : {"rooms", "rooms frob", "rooms add", "rooms rename x Title", "rooms remove 1 2", "users add",
                           "users list --first x", "users remove 1.5", "present list", "present x list",
                           "present 1 remove", "hash-password extra"}) {
    EXPECT_EQ(RunCorvalo(line).status, 2) << line;
  }
  CommandResult help = RunCorvalo("--help");
  for (const char* verb : {"rooms", "users", "present", "hash-password"}) {
    EXPECT_NE(help.output.find(verb), std::string::npos) << verb;
  }
}

TEST(CliAdminUsageTest, NumberedErrorOnAWrongDatabase) {
  CommandResult wrong = RunCorvalo("rooms --db 'postgresql://host=127.0.0.1 port=1 dbname=x password=hunter2' list");
  EXPECT_EQ(wrong.status, 1);
  // The whole output is compared, so the password from the connection string cannot appear in the
  // error.
  EXPECT_EQ(wrong.output, "corvalo rooms: error 1100: Invalid connection string : connection refused (Error 1100) \n");
}

TEST(CliHashPasswordTest, PrintsAHashOfTheLineOnStdin) {
  // The second argument is what the command reads on its standard input.
  CommandResult run = RunCorvalo("hash-password", "open sesame\n");
  ASSERT_EQ(run.status, 0) << run.output;
  // Stops here on empty output, because back() on an empty string is undefined and the size minus
  // one would wrap round.
  ASSERT_FALSE(run.output.empty());
  EXPECT_EQ(run.output.back(), '\n');
  // The line end is cut off before parsing, as it belongs to the output and not to the hash.
  std::optional<admin::PasswordHash> hash = admin::ParsePasswordHash(run.output.substr(0, run.output.size() - 1));
  ASSERT_TRUE(hash) << run.output;
  EXPECT_GE(hash->iterations, 100000);
  EXPECT_TRUE(admin::VerifyPassword("open sesame", *hash)) << "the line end is not part of it";
  EXPECT_EQ(run.output.find("open sesame"), std::string::npos);
  // /dev/null ends at once, so no line is read at all.
  EXPECT_EQ(RunCorvalo("hash-password < /dev/null").status, 1) << "no empty password";
}

// What `corvalo hash-password` shows on a terminal (a pty) while the lines
// are typed, and its exit status; ends the child when it hangs.
struct TerminalRun {
  // What came out of the terminal, prompts included; an echoed password would be in here too.
  std::string screen;
  // Stays -1 unless the child ended by itself, so it cannot be mistaken for an exit status.
  int status = -1;
};

// Plays the person at the keyboard: waits for a prompt, types a line, and goes on to the next.
// Waiting matters, because a line typed before the command has switched echo off would be echoed
// by the terminal and look like a leak.
TerminalRun HashPasswordOnATerminal(const std::vector<std::string>& lines) {
  int master = -1;
  // forkpty starts a child whose standard streams are a new terminal and returns in both
  // processes, with 0 in the child.
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  // On success execl does not return. If it fails, _exit ends the child at once, without running
  // on into the test program's own code.
  if (pid == 0) {
    ::execl(CORVALO_BINARY, CORVALO_BINARY, "hash-password", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  TerminalRun run;
  if (pid < 0) return run;
  // Reads what the terminal shows until `wanted` appears or the child ends.
  auto read_until = [&](std::string_view wanted) {
    // The search covers everything read so far, so a prompt split over two reads is still found.
    // The two prompts differ, so the first cannot pass for the second.
    while (run.screen.find(wanted) == std::string::npos) {
      struct pollfd ready = {master, POLLIN, 0};
      // Waits up to ten seconds for output; a timeout gives 0 and an error -1, and both end the
      // reading.
      if (::poll(&ready, 1, 10'000) <= 0) return false;
      char buffer[512];
      const ssize_t got = ::read(master, buffer, sizeof buffer);
      // On Linux, reading the terminal fails once the child's side is closed, so an error counts
      // as the end like 0 does.
      if (got <= 0) return false;
      run.screen.append(buffer, static_cast<size_t>(got));
    }
    return true;
  };
  const char* prompts[] = {"Password: ", "The same again: "};
  // Stops at two lines, as there are two prompts, or sooner when fewer are given.
  for (size_t i = 0; i < lines.size() && i < 2; ++i) {
    if (!read_until(prompts[i])) break;
    // The line end stands for the Enter key, which makes the terminal hand the line to the
    // command.
    const std::string typed = lines[i] + "\n";
    if (::write(master, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) break;
  }
  read_until("\x04");  // never shown: reads the rest, up to the child's end
  ::close(master);
  int status = 0;
  if (::waitpid(pid, &status, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  // A child ended by a signal has no exit status of its own and is reported as -1.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(CliHashPasswordTest, OnATerminalItAsksTwiceWithoutEcho) {
  const TerminalRun typed = HashPasswordOnATerminal({"open sesame", "open sesame"});
  EXPECT_EQ(typed.status, 0) << typed.screen;
  EXPECT_EQ(typed.screen.find("open sesame"), std::string::npos) << "echoed: " << typed.screen;
  const size_t start = typed.screen.find("pbkdf2-sha256$");
  // An ASSERT, because substr with npos as its start would throw.
  ASSERT_NE(start, std::string::npos) << typed.screen;
  // A terminal usually turns a line end into "\r\n", so the hash stops at whichever of the two
  // comes first.
  const size_t end = typed.screen.find_first_of("\r\n", start);
  std::optional<admin::PasswordHash> hash = admin::ParsePasswordHash(typed.screen.substr(start, end - start));
  ASSERT_TRUE(hash) << typed.screen;
  EXPECT_TRUE(admin::VerifyPassword("open sesame", *hash));

  // The second line is one letter short, which must give an error and no hash.
  const TerminalRun differ = HashPasswordOnATerminal({"open sesame", "open sesam"});
  EXPECT_EQ(differ.status, 1) << differ.screen;
  EXPECT_NE(differ.screen.find("the two passwords differ"), std::string::npos) << differ.screen;
  EXPECT_EQ(differ.screen.find("pbkdf2"), std::string::npos) << differ.screen;

  // One empty line is typed, at the first prompt. A command that went on to ask again would get no
  // answer, be killed after the wait and give -1, so status 1 shows that it stopped by itself.
  const TerminalRun empty = HashPasswordOnATerminal({""});
  EXPECT_EQ(empty.status, 1) << empty.screen;
  EXPECT_NE(empty.screen.find("no password given"), std::string::npos) << empty.screen;
}

}  // namespace
}  // namespace corvalo
