// The chat object's members by name: every property and method a page calls.
#include "automation/member_table.h"
#include "core/vintalk.h"
#include "db/connection_object.h"

namespace corvalo::core {

using automation::Variant;
using Table = automation::MemberTable<Vintalk>;
using Args = std::span<Variant>;

namespace {

// Borrows the connection object a page passes as its first argument; the page still owns it.
// Indexing a span is unchecked, so an entry that calls this must declare at least one argument, as
// each one here does.
db::Connection& Conn(Args a) { return db::ConnectionObject::From(a[0]); }

// Builds the map from the names a page uses to the members of Vintalk. The lambdas capture nothing
// and receive the object as v, so one table can serve every instance. Setters left out, such as
// SetMessageRate, SetListRowCap, UseColorTable and UseChatIcons, cannot be reached by name through
// it; they are for C++ callers.
Table BuildTable() {
  Table t("Vintalk");
  // WriteOnly entries register only the setter, although the class has a C++ getter for each, so
  // adding a getter to the class does not make it readable by name. Colors and ChatIcons need a
  // lambda because a Variant takes them as a pointer to the Dispatch base. Reading either one
  // gives the page its own copy, which the frames use from then on.
  t.ReadWrite("ConnectString", &Vintalk::ConnectString, &Vintalk::SetConnectString)
      .Property("Colors", [](Vintalk& v, Args) { return Variant(std::shared_ptr<automation::Dispatch>(v.Colors())); },
                {})
      .ReadWrite("RefreshRate", &Vintalk::RefreshRate, &Vintalk::SetRefreshRate)
      .ReadWrite("MaxMsgDisp", &Vintalk::MaxMsgDisp, &Vintalk::SetMaxMsgDisp)
      .ReadWrite("UserTimeOut", &Vintalk::UserTimeOut, &Vintalk::SetUserTimeOut)
      .ReadWrite("MaxMsgNb", &Vintalk::MaxMsgNb, &Vintalk::SetMaxMsgNb)
      .WriteOnly("UserName", &Vintalk::SetUserName)
      .WriteOnly("LastName", &Vintalk::SetLastName)
      .WriteOnly("FirstName", &Vintalk::SetFirstName)
      .WriteOnly("Email", &Vintalk::SetEmail)
      .WriteOnly("MaxMsgSize", &Vintalk::SetMaxMsgSize)
      .WriteOnly("HTMLEncode", &Vintalk::SetHTMLEncode)
      .WriteOnly("MsgEnter", &Vintalk::SetMsgEnter)
      .WriteOnly("MsgQuit", &Vintalk::SetMsgQuit)
      .WriteOnly("MsgQuitTimeout", &Vintalk::SetMsgQuitTimeout)
      .WriteOnly("MsgPrivate", &Vintalk::SetMsgPrivate)
      .WriteOnly("MsgPause", &Vintalk::SetMsgPause)
      .WriteOnly("MsgPauseEnd", &Vintalk::SetMsgPauseEnd)
      .WriteOnly("ImagesPath", &Vintalk::SetImagesPath)
      .WriteOnly("LastMsgNb", &Vintalk::SetLastMsgNb)
      .Property("ChatIcons",
                [](Vintalk& v, Args) { return Variant(std::shared_ptr<automation::Dispatch>(v.ChatIcons())); }, {})
      .WriteOnly("CloseActionHref", &Vintalk::SetCloseActionHref)
      .WriteOnly("KeepUserInfo", &Vintalk::SetKeepUserInfo)
      .WriteOnly("UserListSize", &Vintalk::SetUserListSize)
      .WriteOnly("PercentListSize", &Vintalk::SetPercentListSize)
      .WriteOnly("Language", &Vintalk::SetLanguage)
      .WriteOnly("ShowDate", &Vintalk::SetShowDate)
      .WriteOnly("PercentAuthorColSize", &Vintalk::SetPercentAuthorColSize)
      .WriteOnly("PercentMsgColSize", &Vintalk::SetPercentMsgColSize)
      .WriteOnly("PercentDateColSize", &Vintalk::SetPercentDateColSize);

  // The numbers that close each Method entry must agree with the indexes its lambda reads: 1, 1
  // here covers a[0], and 7, 7 for SaveMsgDB covers a[0] to a[6].
  t.Method(
       "OnStartPage",
       [](Vintalk& v, Args a) {
         // The cast gives an empty pointer for an object of another class as well as for a null
         // one, so a single test below rejects both before the page state is touched.
         auto context = std::dynamic_pointer_cast<host::ScriptingContext>(a[0].ToObject());
         if (!context) {
           automation::RaiseRuntime(automation::kTypeMismatch, "Vintalk", "OnStartPage takes the scripting context");
         }
         // Only a reference goes in, and this local pointer ends with the lambda. The host must
         // therefore keep the context alive until OnEndPage, since the object holds plain pointers
         // to its request, response and server.
         v.OnStartPage(*context);
         return Variant();
       },
       1, 1)
      .Method(
          "OnEndPage",
          [](Vintalk& v, Args) {
            v.OnEndPage();
            return Variant();
          },
          0, 0);

  // These entries run a single handler directly, without the choice ShowRoom makes from QUERY.
  // They still need OnStartPage first, because the host objects fail with error 91 without it.
  // Nothing is caught here, so a handler's error reaches the caller of Invoke.
  t.Method(
       "ShowRoom",
       [](Vintalk& v, Args a) {
         // Passed on unconverted, so the handler decides when the room number is converted and
         // which error a bad value gives.
         v.ShowRoom(a[0]);
         return Variant();
       },
       1, 1)
      .Method(
          "Connect",
          [](Vintalk& v, Args a) {
            v.Connect(a[0]);
            return Variant();
          },
          1, 1)
      .Method(
          "ShowFrame",
          [](Vintalk& v, Args) {
            v.ShowFrame();
            return Variant();
          },
          0, 0)
      .Method(
          "ShowSearch",
          [](Vintalk& v, Args) {
            v.ShowSearch();
            return Variant();
          },
          0, 0)
      .Method(
          "ShowColumns",
          [](Vintalk& v, Args) {
            v.ShowColumns();
            return Variant();
          },
          0, 0)
      .Method(
          "ShowSync",
          [](Vintalk& v, Args) {
            v.ShowSync();
            return Variant();
          },
          0, 0)
      .Method(
          "ConnectUser",
          [](Vintalk& v, Args) {
            v.ConnectUser();
            return Variant();
          },
          0, 0)
      .Method(
          "DisconnectUser",
          [](Vintalk& v, Args) {
            v.DisconnectUser();
            return Variant();
          },
          0, 0)
      .Method(
          "ChatQuit",
          [](Vintalk& v, Args) {
            v.ChatQuit();
            return Variant();
          },
          0, 0)
      .Method(
          "ShowList",
          [](Vintalk& v, Args) {
            v.ShowList();
            return Variant();
          },
          0, 0)
      .Method(
          "ShowForm",
          [](Vintalk& v, Args) {
            v.ShowForm();
            return Variant();
          },
          0, 0)
      .Method(
          "ShowUser",
          [](Vintalk& v, Args) {
            v.ShowUser();
            return Variant();
          },
          0, 0)
      .Method(
          "chatClose",
          [](Vintalk& v, Args) {
            v.chatClose();
            return Variant();
          },
          0, 0)
      .Method(
          "SaveMsg",
          [](Vintalk& v, Args) {
            v.SaveMsg();
            return Variant();
          },
          0, 0)
      .Method(
          "SaveMsgDB",
          [](Vintalk& v, Args a) {
            // All conversions finish before SaveMsgDB starts, so an argument that fails to convert
            // leaves the database unwritten. C++ does not fix their order: with two bad arguments,
            // either error may come out.
            v.SaveMsgDB(Conn(a), a[1].ToInt32(), a[2].ToInt32(), a[3].ToInt32(), a[4].ToText(), a[5].ToText(),
                        a[6].ToInt32());
            return Variant();
          },
          7, 7)
      .Method(
          "Truncate",
          [](Vintalk& v, Args a) {
            // Truncate shortens its third argument in place, so it works on a copy and the
            // original text stays available for comparison.
            const std::string original = a[2].ToText();
            std::string replaced = original;
            std::string result = v.Truncate(a[0].ToText(), a[1].ToText(), replaced, a[3].ToInt16());
            // Writes back only on a real change: if "Bernard" was cut to "Bern", the page's
            // variable becomes "Bern", while an argument that already fitted keeps its own type
            // instead of turning into text.
            if (replaced != original) a[2] = Variant(std::move(replaced));  // taken by reference
            return Variant(std::move(result));
          },
          4, 4);

  // Lookups run on the connection the page opened, not on ConnectString, so the page chooses the
  // database and any surrounding transaction.
  t.Method(
       "getID_USER", [](Vintalk& v, Args a) { return Variant(v.getID_USER(Conn(a))); }, 1, 1)
      .Method(
          "getUserName", [](Vintalk& v, Args a) { return Variant(v.getUserName(Conn(a), a[1].ToInt32())); }, 2, 2)
      .Method(
          "getLastIdChat", [](Vintalk& v, Args a) { return Variant(v.getLastIdChat(Conn(a), a[1].ToInt32())); }, 2, 2)
      .Method(
          "getDATE_LASTEVENT", [](Vintalk& v, Args a) { return Variant(v.getDATE_LASTEVENT(Conn(a), a[1].ToInt32())); },
          2, 2)
      .Method(
          "ConnectUserRoom",
          [](Vintalk& v, Args a) { return Variant(v.ConnectUserRoom(Conn(a), a[1].ToInt32(), a[2].ToInt32())); }, 3, 3)
      .Method(
          "GetCounter", [](Vintalk& v, Args a) { return Variant(v.GetCounter(Conn(a), a[1].ToText(), a[2].ToText())); },
          3, 3)
      .Method(
          "RegisterUser",
          [](Vintalk& v, Args a) {
            // Prefer this to GetCounter followed by an insert: GetCounter reserves nothing, so two
            // callers that both see 7 as the largest number both get 8.
            return Variant(v.RegisterUser(Conn(a), a[1].ToText(), a[2].ToText(), a[3].ToText(), a[4].ToText()));
          },
          5, 5)
      .Method(
          "getNbUsers", [](Vintalk& v, Args a) { return Variant(v.getNbUsers(Conn(a), a[1].ToInt32())); }, 2, 2)
      .Method(
          "getIdentity", [](Vintalk& v, Args) { return Variant(v.getIdentity()); }, 0, 0)
      .Method(
          "getUserEmail", [](Vintalk& v, Args a) { return Variant(v.getUserEmail(Conn(a), a[1].ToInt32())); }, 2, 2)
      .Method(
          "getIdentityByID", [](Vintalk& v, Args a) { return Variant(v.getIdentityByID(Conn(a), a[1].ToInt32())); }, 2,
          2)
      .Method(
          "deleteUser",
          [](Vintalk& v, Args a) {
            v.deleteUser(Conn(a), a[1].ToInt32());
            return Variant();
          },
          2, 2);
  return t;
}

}  // namespace

// Every call by name ends here. The span refers to the caller's own arguments, which is how the
// text Truncate shortens gets back to the page.
Variant Vintalk::Invoke(std::string_view member, automation::CallKind kind, Args args) {
  // Built on the first call and constant afterwards. C++ runs this initialisation once even when
  // several threads arrive together, so pages on different threads share the table without a lock.
  static const Table table = BuildTable();
  return table.Invoke(*this, member, kind, args);
}

}  // namespace corvalo::core
