/*
 * Checks how the chat room's window reaches the browser: a page that is never stored, and a script
 * and a style sheet that may be kept for long. The page names both files with the version of the
 * built-in set, and the router compares that version with the one in the request to choose the
 * cache header. The bytes sent are the current ones whichever version was asked for. The expected
 * values come from the same built-in files the code serves, so the tests hold when those files
 * change.
 */
#include "server/site/room_window.h"

#include <gtest/gtest.h>

#include <string>

namespace corvalo::server {
namespace {

HttpResponse Get(const Router& router, std::string_view target) {
  HttpRequest request;
  request.method = "GET";
  request.SetTarget(target);
  HttpResponse response;
  router.Dispatch(request, response);
  return response;
}

TEST(RoomWindowTest, PageLinksTheFilesOfItsOwnVersion) {
  const RoomWindowFiles& files = BuiltInRoomWindow();
  // With an empty version the link checks below would pass on a bare "?v=".
  ASSERT_FALSE(files.version.empty());
  HttpResponse page;
  // Leftovers of an earlier answer, which SetRoomWindowPage must replace rather than add to.
  page.status = 500;
  page.headers.emplace_back("Set-Cookie", "left=over");
  SetRoomWindowPage(page);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.Header("Set-Cookie"), "");
  EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.Header("Cache-Control"), "no-store");
  const std::string version(files.version);
  // The closing quote is part of the search, so a longer version that merely begins with this one
  // does not match.
  EXPECT_NE(page.body.find("/window/room.js?v=" + version + "\""), std::string::npos);
  EXPECT_NE(page.body.find("/window/room.css?v=" + version + "\""), std::string::npos);
  EXPECT_EQ(page.body.find("@WINDOW_VERSION@"), std::string::npos);
}

// Only the version the page links may be kept: an old page asking with its
// old version must not pin the new bytes under the old name, nor the reverse.
TEST(RoomWindowTest, FilesAreKeptLongOnlyUnderTheCurrentVersion) {
  Router router;
  AddRoomWindowFiles(router);
  const RoomWindowFiles& files = BuiltInRoomWindow();
  const std::string version(files.version);
  struct Case {
    std::string target;
    std::string_view bytes;
    std::string_view type;
    std::string_view cache;
  };
  // max-age is 365 * 24 * 3600 = 31536000 seconds. The last case puts another parameter first and
  // one character after the version, so neither a prefix match nor a plain search for the version
  // would pass.
  const Case cases[] = {
      {"/window/room.js?v=" + version, files.script, "text/javascript; charset=utf-8",
       "public, max-age=31536000, immutable"},
      {"/window/room.css?v=" + version, files.style, "text/css; charset=utf-8", "public, max-age=31536000, immutable"},
      {"/window/room.js", files.script, "text/javascript; charset=utf-8", "no-cache"},
      {"/window/room.css?v=0123456789abcdef", files.style, "text/css; charset=utf-8", "no-cache"},
      {"/window/room.js?x=1&v=" + version + "x", files.script, "text/javascript; charset=utf-8", "no-cache"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const HttpResponse response = Get(router, c.target);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, c.bytes);
    EXPECT_EQ(response.Header("Content-Type"), c.type);
    EXPECT_EQ(response.Header("Cache-Control"), c.cache);
    EXPECT_EQ(response.Header("X-Content-Type-Options"), "nosniff");
  }
  // The page's own markup is not offered as a file beside the script and the style sheet.
  EXPECT_EQ(Get(router, "/window/room.html").status, 404);
}

}  // namespace
}  // namespace corvalo::server
