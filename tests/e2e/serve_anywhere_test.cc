// Guards `corvalo serve` started from a folder that is not the checkout: the
// chat window's pictures come from the executable, a configured images
// folder adds its own, the paths a configuration file gives are taken from
// the file's folder, and an icon without a picture is left out with a
// warning.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "support/http_client.h"
#include "support/run_command.h"
#include "support/serve_elsewhere.h"
#include "support/server_process.h"
#include "support/visitor.h"

namespace corvalo {
namespace {

namespace fs = std::filesystem;
using testing::HttpClient;
using testing::HttpReply;

// The scratch tree keeps two folders apart: cwd/, where a server is started, and etc/, which holds
// a configuration file and what it names. Where a file turns up then shows which folder a relative
// path was resolved against.
class ServeAnywhereTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name together keep tests that run at the same time out of each
    // other's folders.
    root_ = fs::temp_directory_path() / ("corvalo-anywhere-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids come round again, so a run that ended before its TearDown may have left a folder
    // of this name.
    fs::remove_all(root_);
    fs::create_directories(root_ / "cwd");
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string Path(const std::string& name) const { return (root_ / name).string(); }
  // An ofstream does not create missing folders, so the parents come first. The temporary stream
  // closes at the end of its statement, so the file is complete before a server reads it.
  void Write(const std::string& name, const std::string& text) const {
    fs::create_directories((root_ / name).parent_path());
    std::ofstream(root_ / name, std::ios::binary) << text;
  }

  // Every picture the pages of a chat window name, from the frameset down.
  static std::set<std::string> PicturesOfTheWindow(HttpClient& browser) {
    std::set<std::string> pictures;
    HttpReply frames = browser.Post("/chat", {{"QUERY", "CHAT_FRAME"}, {"ID_ROOM", "1"}, {"ID_CHAT_INDEX", "-1"}});
    EXPECT_EQ(frames.status, 200);
    // Group 1 is the address without its quotes: SRC='/chat?a=b' yields /chat?a=b, which can be
    // requested as it stands.
    const std::regex source("SRC='(/chat\\?[^']*)'", std::regex::icase);
    const std::regex picture("/Corvalo/images/[A-Za-z0-9_.-]+");
    // The frameset's own page is searched too; frames are followed one level down, not into
    // framesets of their own.
    std::vector<std::string> pages = {frames.body};
    for (auto it = std::sregex_iterator(frames.body.begin(), frames.body.end(), source); it != std::sregex_iterator();
         ++it) {
      HttpReply frame = browser.Get((*it)[1].str());
      EXPECT_EQ(frame.status, 200) << (*it)[1].str();
      pages.push_back(frame.body);
    }
    for (const std::string& page : pages) {
      for (auto it = std::sregex_iterator(page.begin(), page.end(), picture); it != std::sregex_iterator(); ++it) {
        pictures.insert(it->str());
      }
    }
    return pictures;
  }

  fs::path root_;
};

TEST_F(ServeAnywhereTest, WithoutAConfigurationTheWindowHasItsPictures) {
  testing::ServeElsewhere server(Path("cwd"), {});
  auto browser = testing::VisitorInRoom(server.port(), "ann");
  const std::set<std::string> pictures = PicturesOfTheWindow(*browser);
  for (const char* expected : {"/Corvalo/images/smile.gif", "/Corvalo/images/quit.gif", "/Corvalo/images/null.gif"}) {
    EXPECT_TRUE(pictures.count(expected)) << expected << " is not on the window's pages";
  }
  for (const std::string& picture : pictures) {
    HttpReply reply = browser->Get(picture);
    EXPECT_EQ(reply.status, 200) << picture;
    EXPECT_EQ(reply.content_type, "image/gif") << picture;
    EXPECT_TRUE(reply.body.starts_with("GIF89a")) << picture;
  }
  for (const char* refused :
       {"/Corvalo/images/README", "/Corvalo/images/nothing.gif", "/Corvalo/images/%2e%2e/x.gif"}) {
    EXPECT_EQ(browser->Get(refused).status, 404) << refused;
  }
  EXPECT_TRUE(fs::exists(root_ / "cwd" / "corvalo.db")) << "the default database is in the working directory";
}

TEST_F(ServeAnywhereTest, AConfigurationFileNamesPathsFromItsFolder) {
  // A picture of the site's own beside the built-in ones; the file's paths are
  // relative to etc/, not to cwd/.
  Write("etc/pictures/own.gif", "GIF89a-own");
  // Shares its name with a built-in picture but not its bytes, so the body tells which source
  // answered.
  Write("etc/pictures/smile.gif", "GIF89a-replaced");
  // star has no file in pictures/, so its picture has to come from the executable even though
  // images_dir is set.
  Write("etc/site.ini",
        "[server]\ndb = sqlite3://db=data/chat.db\nsecret_file = data/site.secret\nimages_dir = pictures\n"
        "[icons]\nown = own.gif\nsmile = smile.gif\nstar = star.gif\n");
  // SQLite creates a missing database file, but not the folder it belongs in.
  fs::create_directories(root_ / "etc" / "data");
  // The --config path itself is relative to the working directory: from cwd/ it leads to
  // etc/site.ini.
  testing::ServeElsewhere server(Path("cwd"), {"--config", "../etc/site.ini"});
  HttpClient browser(server.port());
  EXPECT_EQ(browser.Get("/Corvalo/images/own.gif").body, "GIF89a-own");
  EXPECT_EQ(browser.Get("/Corvalo/images/smile.gif").body, "GIF89a-replaced") << "the folder comes first";
  HttpReply built_in = browser.Get("/Corvalo/images/star.gif");
  EXPECT_EQ(built_in.status, 200);
  // The files written above hold 10 and 15 bytes, so a body over 20 can be neither of them.
  EXPECT_TRUE(built_in.body.starts_with("GIF89a") && built_in.body.size() > 20);
  EXPECT_TRUE(fs::exists(root_ / "etc" / "data" / "chat.db"));
  EXPECT_TRUE(fs::exists(root_ / "etc" / "data" / "site.secret"));
  EXPECT_FALSE(fs::exists(root_ / "cwd" / "corvalo.db"));
  EXPECT_FALSE(fs::exists(root_ / "cwd" / "data"));
}

TEST_F(ServeAnywhereTest, AnIconWithoutAPictureIsLeftOutWithAWarning) {
  testing::ServerProcess server("sqlite3://db=" + Path("chat.db"), "[icons]\nsmile = smile.gif\nlost = lost.gif\n",
                                true);
  HttpClient browser(server.port());
  ASSERT_EQ(browser.Get("/chat?room=1").status, 200);
  const HttpReply form = browser.Post("/chat", {{"QUERY", "CHAT_MSG_FORM"}, {"ID_ROOM", "1"}});
  EXPECT_EQ(form.status, 200);
  EXPECT_NE(form.body.find("smile.gif"), std::string::npos) << form.body;
  EXPECT_EQ(form.body.find("lost"), std::string::npos) << "the icon without its picture is not offered";
  const std::string log = server.log();
  EXPECT_NE(log.find("corvalo.ini:6: [icons] lost: no picture 'lost.gif'; the chat leaves this icon out"),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace corvalo
