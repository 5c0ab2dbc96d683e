// Guards the administration page on a database that cannot be reached: the
// page says plainly that the chat is unavailable (503), the log has the
// numbered error 1100 with its cause, and nothing of the connection string
// shows anywhere.
#include <gtest/gtest.h>

#include "admin/password_hash.h"
#include "host/signed_token.h"
#include "server/http/page_runner.h"
#include "server/site/admin_page.h"

namespace corvalo::server {
namespace {

constexpr const char* kSecret = "a test secret of the admin page";

TEST(AdminPageFailureTest, AnUnreachableDatabaseShowsThePlainPageAndLogsError1100WithItsCause) {
  // Nothing listens on port 1; the password is one the engine would quote.
  const std::string connect = "postgresql://host=127.0.0.1 port=1 dbname=corvalo user=corvalo password=s3cr3t-pw";
  AdminPage admin(connect, admin::HashPassword("pw", 1000), kSecret, false, 0);
  PageHost host;
  host.log_secrets = {connect, "s3cr3t-pw"};

  // A logged-in operator's cookie, as the page signs it.
  const std::string cookie =
      "corvalo_admin=" + host::TokenSigner(kSecret, "admin").Sign({"an-operator-session"}, host::UnixNow() + 60);
  HttpRequest request;
  request.method = "GET";
  request.SetTarget("/admin");
  request.headers.push_back({"Cookie", cookie});
  HttpResponse response;
  ::testing::internal::CaptureStderr();
  RunPage(request, response, host, [&](HttpPageContext& page) { admin.Get(page); });
  const std::string log = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(response.status, 503);
  EXPECT_EQ(response.Header("Retry-After"), "5");
  EXPECT_NE(response.body.find("The chat is unavailable, try again shortly"), std::string::npos) << response.body;
  EXPECT_EQ(response.body.find("1100"), std::string::npos) << response.body;
  EXPECT_NE(log.find("administration: Corvalo Connection: Error 1100: Invalid connection string : connection refused"),
            std::string::npos)
      << log;
  for (const std::string& text : {response.body, log}) {
    EXPECT_EQ(text.find("s3cr3t-pw"), std::string::npos) << text;
    EXPECT_EQ(text.find("port=1"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace corvalo::server
