// Guards the page context over HTTP: request values, server variables, buffered output, MapPath, CreateObject.
#include "server/http/http_page_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "automation/error.h"

namespace corvalo::server {
namespace {

using automation::AutomationError;

// A POST of a chat frame: the frame source's query string and the form body.
struct PostedFrame : ::testing::Test {
  // The query and the form share field names in different case and with different values, so each
  // lookup shows which source and which occurrence won.
  PostedFrame() {
    request.method = "POST";
    request.SetTarget("/chat?QUERY=CHAT_MSGLIST&id_room=3&id_room=4&Text=from+query");
    request.remote_address = "192.0.2.7";
    // Content-Type must stay second: BodyIsNoFormWithoutTheFormContentType replaces it as
    // headers[1].
    request.headers = {{"Host", "chat.example"},
                       {"Content-Type", "Application/X-WWW-Form-Urlencoded; charset=UTF-8"},
                       {"User-Agent", "Mozilla/4.0 (compatible; MSIE 6.0)"},
                       {"X-Forwarded-For", "198.51.100.1"}};
    request.body = "ID_ROOM=9&TEXT=posted&FRAME_SRC=FBOTTOM&frame_src=second&Name=a%zzb";
  }
  HttpRequest request;
};

TEST_F(PostedFrame, QueryFirstThenFormWithoutRegardToCase) {
  HttpRequestValues values(request);
  struct Case {
    const char* name;
    const char* value;
  } cases[] = {
      {"QUERY", "CHAT_MSGLIST"}, {"ID_ROOM", "3"},          // the query string wins, first value
      {"text", "from query"},    {"Frame_Src", "FBOTTOM"},  // the form fills in, first value
      {"name", "a%zzb"},         {"missing", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // ID_ROOM stands as 3 and 4 in the query and as 9 in the form, and reads as 3. FRAME_SRC is
    // only in the form, so its first value, FBOTTOM, is used.
    EXPECT_EQ(values.Value(c.name), c.value);
  }
}

// Fields are read where they stand, decoding only what is encoded: each
// name gives what the first field of that decoded name holds, as decoding
// the whole form gives it.
TEST_F(PostedFrame, EncodedNamesAndOddFieldsReadAsTheDecodedForm) {
  const char* bodies[] = {
      "%51UERY=CHAT_SYNC&QUERY=second",  // an encoded name counts as its text
      "a+b=1&a%20b=2&A+B=3",             // '+' in a name is a blank
      "flag&flag=x&=empty&&x=a=b%3D",    // no '=', an empty name, empty pieces, '=' in a value
      "t=%E9t%C3%A9+x&T=no&bad=%zz%4",   // encoded values; a broken escape stays as it is
      "",
  };
  const char* names[] = {"QUERY", "a b", "flag", "", "x", "t", "bad", "missing"};
  for (const char* body : bodies) {
    // Without a query string, the form alone answers.
    request.SetTarget("/chat");
    request.body = body;
    std::vector<FormField> decoded;
    ParseFormEncoded(body, false, decoded);
    HttpRequestValues values(request);
    for (const char* name : names) {
      SCOPED_TRACE(std::string(body) + " / " + name);
      // The expected value comes from decoding the whole form and taking the first field whose
      // name matches in any case. For "flag&flag=x" that is the empty value of the first flag, not
      // x.
      auto first = std::find_if(decoded.begin(), decoded.end(),
                                [&](const FormField& f) { return EqualsIgnoringCase(f.name, name); });
      EXPECT_EQ(values.Value(name), first == decoded.end() ? std::string() : first->value);
    }
  }
  request.body = "QUERY=CHAT_SYNC";
  EXPECT_EQ(HttpRequestValues(request).Value("query"), "CHAT_SYNC");
}

TEST_F(PostedFrame, BodyIsNoFormWithoutTheFormContentType) {
  // The last type begins with the form type but goes on, so a prefix is not enough. The fixture's
  // own type, in mixed case and with a charset, is accepted.
  for (const char* type : {"", "text/plain", "multipart/form-data; boundary=x", "application/x-www-form-urlencodedX"}) {
    SCOPED_TRACE(type);
    request.headers[1].value = type;
    HttpRequestValues values(request);
    EXPECT_EQ(values.Value("FRAME_SRC"), "");
    EXPECT_EQ(values.Value("QUERY"), "CHAT_MSGLIST");
  }
}

TEST_F(PostedFrame, ServerVariables) {
  HttpRequestValues values(request);
  // The script name is the path without its query string.
  EXPECT_EQ(values.ServerVariable("SCRIPT_NAME"), "/chat");
  EXPECT_EQ(values.ServerVariable("http_user_agent"), "Mozilla/4.0 (compatible; MSIE 6.0)");
  EXPECT_EQ(values.ServerVariable("REQUEST_METHOD"), "POST");
  EXPECT_EQ(values.ServerVariable("REMOTE_ADDR"), "192.0.2.7");
  // An HTTP_ name stands for the header with dashes in place of underscores. This header does not
  // change REMOTE_ADDR, which stays the address of the request itself.
  EXPECT_EQ(values.ServerVariable("HTTP_X_FORWARDED_FOR"), "198.51.100.1");
  EXPECT_EQ(values.ServerVariable("HTTP_REFERER"), "");
  EXPECT_EQ(values.ServerVariable("PATH"), "") << "no process environment leaks through";
}

TEST(HttpServerObjectTest, MapPathKnowsTheImagesFolderOnly) {
  PageHost host;
  host.images_url = "/Corvalo/images";
  // The folder ends in a slash and the URL does not; the mapped path must still have exactly one
  // between folder and file.
  host.images_dir = "/srv/corvalo/images/";
  HttpServerObject server(host);
  EXPECT_EQ(server.MapPath("/Corvalo/images/smile.gif"), "/srv/corvalo/images/smile.gif");
  // Dots are resolved before the path is compared with the images URL, so a detour that ends
  // inside the folder still maps.
  EXPECT_EQ(server.MapPath("/Corvalo/./images/x/../a.gif"), "/srv/corvalo/images/a.gif");
  // The first and fourth climb out of the folder, the second only shares its leading letters, and
  // the last holds backslashes. All must throw, not return some other path.
  for (const char* bad : {"/Corvalo/images/../../etc/passwd", "/Corvalo/imagesX/a.gif", "/etc/passwd",
                          "/Corvalo/images/..", "/Corvalo/images/a\\..\\b"}) {
    SCOPED_TRACE(bad);
    try {
      server.MapPath(bad);
      ADD_FAILURE() << "mapped";
    } catch (const AutomationError& e) {
      EXPECT_EQ(e.number(), automation::kInvalidArgument);
    }
  }
}

TEST(HttpServerObjectTest, ABuiltInPictureExistsInTheImagesFolderWhereverTheServerRuns) {
  PageHost host;
  host.images_dir = "/no/such/folder";
  HttpServerObject server(host);
  // The folder does not exist, so the picture cannot come from disk. The URL is the host's
  // default, as only images_dir is set.
  EXPECT_TRUE(server.FileExists(server.MapPath("/Corvalo/images/smile.gif")));
  EXPECT_FALSE(server.FileExists(server.MapPath("/Corvalo/images/no-such-picture.gif")));
  EXPECT_FALSE(server.FileExists("/elsewhere/smile.gif")) << "only the images folder has the built-in pictures";
}

TEST(HttpServerObjectTest, CreateObjectGoesThroughTheFactory) {
  struct Thing : automation::Dispatch {
    std::string_view ClassName() const override { return "Thing"; }
    automation::Variant Invoke(std::string_view, automation::CallKind, std::span<automation::Variant>) override {
      return 1;
    }
  };
  automation::ClassFactory factory;
  factory.Register("Test.Thing", [] { return std::make_shared<Thing>(); });
  PageHost host;
  host.factory = &factory;
  HttpServerObject server(host);
  // Registered as "Test.Thing" and asked for in lower case: class names are matched without regard
  // to case.
  EXPECT_EQ(server.CreateObject("test.thing")->ClassName(), "Thing");
  try {
    server.CreateObject("Test.Other");
    ADD_FAILURE() << "created";
  } catch (const AutomationError& e) {
    EXPECT_EQ(e.number(), automation::kCannotCreateObject);
  }
  // A host with no factory set refuses with an AutomationError, the same type as for an unknown
  // class.
  PageHost bare;
  EXPECT_THROW(HttpServerObject(bare).CreateObject("Test.Thing"), AutomationError);
}

// A log line without its time and origin ("2026-12-22T07:01:02Z corvalo[host]: ").
std::string AfterOrigin(const std::string& line) {
  // A line without the marker is returned unchanged, so a malformed line shows up in the
  // comparison.
  const size_t end = line.find("]: ");
  return end == std::string::npos ? line : line.substr(end + 3);
}

TEST_F(PostedFrame, LogNamesThePageAndMasksItsSecrets) {
  request.headers.push_back({"Cookie", "corvalo_session=s3ss10n-value; theme=dark-and-blue"});
  // The password's value must be masked, while the value of QUERY stays readable because it names
  // the page in the line.
  request.body = "QUERY=CHAT_SYNC&password=typed-by-the-operator";
  request.SetTarget("/chat");
  HttpResponse response;
  PageHost host;
  host.log_secrets = {"postgresql://host=db password=pw dbname=c", "the-signing-secret"};
  HttpPageContext page(request, response, host);
  ::testing::internal::CaptureStderr();
  page.server().Log(
      "cannot open postgresql://host=db password=pw dbname=c; secret the-signing-secret; cookie s3ss10n-value; "
      "typed-by-the-operator; theme dark-and-blue");
  const std::string log = ::testing::internal::GetCapturedStderr();
  // Masked are both log_secrets, the password field and every cookie value, even the harmless
  // theme. The words around them stay.
  EXPECT_EQ(AfterOrigin(log), "page /chat QUERY=CHAT_SYNC: cannot open ***; secret ***; cookie ***; ***; theme ***\n");

  // The value decodes to "no plain name", whose blanks keep it out of the line.
  request.SetTarget("/chat?QUERY=no%20plain%20name");
  HttpPageContext odd(request, response, host);
  ::testing::internal::CaptureStderr();
  odd.server().Log("x");
  EXPECT_EQ(AfterOrigin(::testing::internal::GetCapturedStderr()), "page /chat: x\n")
      << "a QUERY that is no plain name stays out of the line";
}

TEST_F(PostedFrame, ContextCollectsWritesAndEncodes) {
  HttpResponse response;
  PageHost host;
  HttpPageContext page(request, response, host);
  // A name before :: is looked up among namespaces and types only, so the local variable host does
  // not hide the namespace.
  host::ScriptingContext& context = *page.scripting_context();
  context.response().Write("<p>");
  // "text" is in both the query and the form; the query's value is written.
  context.response().Write(context.server().HTMLEncode(context.request().Value("text")));
  context.response().Write("</p>");
  EXPECT_EQ(page.written(), "<p>from query</p>");
  EXPECT_EQ(context.server().HTMLEncode("<a href='x'>&\"</a>"), "&lt;a href=&#39;x&#39;&gt;&amp;&quot;&lt;/a&gt;");
  // Output gathers in the page context, and the response's body stays empty while the page runs.
  EXPECT_EQ(response.body, "") << "nothing is sent before the page ends";
}

}  // namespace
}  // namespace corvalo::server
