// Vintalk: the chat object a chat page drives, one per page request.
//
// The page creates it (by name as "Corvalo.Vintalk"), hands it the scripting
// context with OnStartPage, sets its properties, fills ChatIcons and calls
// ShowRoom, which runs exactly one frame renderer or action. OnEndPage lets
// the host objects go. Nothing is kept between requests: what a later request
// needs comes back in request values, in the properties the page sets again,
// and in the database.
//
// Ownership: the object owns its colour table, its label table and its
// icons; it borrows the request, response and server from the context for the
// duration of the page. Handlers may only run between OnStartPage and
// OnEndPage. One object serves one request on one thread.
//
// The renderers and actions are members defined in their own files under
// frames/ and actions/; the database lookups are defined in lookups.cc.
#ifndef CORVALO_CORE_VINTALK_H_
#define CORVALO_CORE_VINTALK_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "automation/dispatch.h"
#include "core/icons.h"
#include "core/list_row_lookups.h"
#include "db/connection.h"
#include "host/page_context.h"
#include "host/string_dictionary.h"
#include "store/chat/presence.h"
#include "store/chat/room_entry.h"
#include "store/chat/room_events.h"

namespace corvalo::core {

class Vintalk : public automation::Dispatch {
 public:
  // Sets ConnectString to "", makes an empty ChatIcons and takes Language from
  // the machine-wide setting, else "EN".
  Vintalk();
  ~Vintalk() override;

  // --- Lifecycle -----------------------------------------------------------

  // Keeps the context's request, response and server, builds the colour and
  // label tables and sets every default. Values set before for the
  // properties it resets are overwritten. The context must outlive the page.
  void OnStartPage(host::ScriptingContext& context);
  // Lets the host objects go.
  void OnEndPage();

  // --- Dispatch (show_room.cc) -----------------------------------------------

  // Reads the request value QUERY once and runs the one frame or action it
  // names in the table of requests (core/chat_requests.h); any other value,
  // or none, enters the room lngID_ROOM (Connect).
  // Errors of the handler pass through unchanged.
  void ShowRoom(automation::Variant& lngID_ROOM);

  // --- Frames and actions ----------------------------------------------------

  // Each frame or action a QUERY value names is a row of the table of
  // requests (core/chat_requests.h).

  // The search frame (frames/search_bar.cc) and the column header
  // (frames/column_header.cc); neither uses the database.
  void ShowSearch();
  void ShowColumns();
  // The header toolbar (frames/header_toolbar.cc).
  void ShowHeader();
  // A thin coloured strip of the frameset (frames/border.cc).
  void ShowBorder();
  // The synchronisation frame (frames/sync_frame.cc): the window's heartbeat.
  void ShowSync();
  // The come-back and pause actions (actions/come_back.cc, actions/pause.cc).
  void ConnectUser();
  void DisconnectUser();
  // The leave action (actions/leave.cc): a quit, or a reported time-out.
  void ChatQuit();
  // The message list (frames/message_list.cc): the room's events the visitor
  // may see, newest first, optionally searched and paged.
  void ShowList();
  // The message form (frames/message_form.cc); reads no database.
  void ShowForm();
  // The user list (frames/user_list.cc): the count of users taking part and
  // the others present, where the recipient of a private message is chosen.
  void ShowUser();

  // Room entry (actions/room_entry.cc): registers or finds the visitor,
  // refuses a name present in the room, records the presence and the
  // entering event, and answers (frames/room_entry.cc) with the page that
  // opens the chat window.
  void Connect(const automation::Variant& lngID_ROOM);
  // The frameset of the chat window (frames/frameset.cc).
  void ShowFrame();
  // The script that closes the chat window or sends it to CloseActionHref.
  void chatClose();
  // Stores the message a visitor typed (the relays of the other actions,
  // whose events their own change stored, store nothing) and answers with
  // the page that reloads the message list (actions/message_save.cc).
  void SaveMsg();
  // Stores one event: the CHAT row and its room link, in one write
  // transaction, then the poster's last visit and the pruning of the room.
  // -1 for a user number and "" for the icon mean none.
  void SaveMsgDB(db::Connection& oConn, int32_t lngID_CHATEVENT, int32_t lngID_USER_FROM, int32_t lngID_USER_TO,
                 const std::string& strCHATICON, const std::string& strMessage, int32_t lngID_ROOM);
  // strMsg with each strSearchString replaced by strReplacedWith, the
  // replacement shortened (and written back) so that the text fits in
  // intMaxLength characters. Never fails.
  std::string Truncate(const std::string& strMsg, const std::string& strSearchString, std::string& strReplacedWith,
                       int16_t intMaxLength);

  // --- The visitor's changes, without a page (core/visitor_changes.cc) -------
  // What the frameset's actions and the pushed window's requests share: each
  // is one change of the store, made with the page's texts and limits and
  // asked of the VisitorCheck. They write nothing to the page; database
  // failures pass through unless said otherwise.

  // The entry action: registers or finds the visitor, places it in the room
  // and stores the entering event, as one.
  store::EntryResult EnterRoom(db::Connection& oConn, int32_t lngID_ROOM);
  // What became of a message the visitor typed.
  enum class TypedOutcome { kStored, kNotSent, kTooMany, kTooLong, kDatabaseDown };
  // Stores `message` typed by the visitor in `room` (`code` 3 public, 4
  // private to `recipient`), when it is valid text within MaxMsgSize
  // characters and the store takes it (presence, recipient, rates). A
  // failure of the database is logged and is kDatabaseDown. The event's
  // number goes to `*stored_id` when given and stored.
  TypedOutcome PostTyped(db::Connection& connection, int32_t room, int32_t code, int32_t recipient,
                         const std::string& icon, const std::string& message, int32_t* stored_id = nullptr);
  // A break of the visitor in the room, and the return from it.
  store::BreakResult TakeBreakIn(db::Connection& connection, int32_t room);
  store::BreakResult ComeBackIn(db::Connection& connection, int32_t room);
  // User `leaving` leaves `room`, recorded by event `code` (kQuit,
  // kTimedOut, or 0 for none): the visitor itself, or one whose time-out a
  // heartbeat reports (`reported_by_sync`, judged by UserTimeOut).
  store::LeaveResult LeaveRoom(db::Connection& connection, int32_t room, int32_t leaving, int32_t code,
                               bool reported_by_sync);

  // --- Properties ------------------------------------------------------------

  const std::string& ConnectString() const { return connect_string_; }
  void SetConnectString(const std::string& value) { connect_string_ = value; }

  // The colour table, the page's own to change; null before OnStartPage.
  // Until a page asks for it, the chat reads a table it shares with other
  // pages (UseColorTable), so a page that changes no colour copies none.
  std::shared_ptr<host::StringDictionary> Colors() const;

  // Makes `table` (never changed afterwards, shared) the colours until the
  // page asks for its own; OnStartPage sets the default colours this way.
  void UseColorTable(std::shared_ptr<const host::StringDictionary> table);

  int16_t RefreshRate() const { return refresh_rate_; }
  void SetRefreshRate(int16_t value) { refresh_rate_ = value; }
  int16_t MaxMsgDisp() const { return max_msg_disp_; }
  void SetMaxMsgDisp(int16_t value) { max_msg_disp_ = value; }
  int16_t UserTimeOut() const { return user_time_out_; }
  void SetUserTimeOut(int16_t value) { user_time_out_ = value; }
  int16_t MaxMsgNb() const { return max_msg_nb_; }
  void SetMaxMsgNb(int16_t value) { max_msg_nb_ = value; }

  // The identity: every apostrophe becomes a grave accent when set.
  void SetUserName(const std::string& value);
  void SetLastName(const std::string& value);
  void SetFirstName(const std::string& value);
  void SetEmail(const std::string& value);
  const std::string& UserName() const { return user_name_; }
  const std::string& LastName() const { return last_name_; }
  const std::string& FirstName() const { return first_name_; }
  const std::string& Email() const { return email_; }

  void SetMaxMsgSize(int16_t value) { max_msg_size_ = value; }
  int16_t MaxMsgSize() const { return max_msg_size_; }
  void SetHTMLEncode(bool value) { html_encode_ = value; }
  bool HTMLEncode() const { return html_encode_; }

  void SetMsgEnter(const std::string& value) { msg_enter_ = value; }
  void SetMsgQuit(const std::string& value) { msg_quit_ = value; }
  void SetMsgQuitTimeout(const std::string& value) { msg_quit_timeout_ = value; }
  void SetMsgPrivate(const std::string& value) { msg_private_ = value; }
  void SetMsgPause(const std::string& value) { msg_pause_ = value; }
  void SetMsgPauseEnd(const std::string& value) { msg_pause_end_ = value; }
  const std::string& MsgEnter() const { return msg_enter_; }
  const std::string& MsgQuit() const { return msg_quit_; }
  const std::string& MsgQuitTimeout() const { return msg_quit_timeout_; }
  const std::string& MsgPrivate() const { return msg_private_; }
  const std::string& MsgPause() const { return msg_pause_; }
  const std::string& MsgPauseEnd() const { return msg_pause_end_; }

  void SetImagesPath(const std::string& value) { images_path_ = value; }
  const std::string& ImagesPath() const { return images_path_; }
  void SetLastMsgNb(int16_t value) { last_msg_nb_ = value; }
  int16_t LastMsgNb() const { return last_msg_nb_; }

  // How many messages one visitor, and one client address, may post in a
  // stretch of time (set by the site from its [limits]; no limit unless set).
  void SetMessageRate(const store::MessageRate& rate) { message_rate_ = rate; }
  // The visitor's address as the site's trusted proxies tell it (set by the
  // site; "" unless set): the messages per address count under it, and each
  // message records it for the operator.
  void SetClientAddress(std::string address) { client_address_ = std::move(address); }
  // Asked inside every change the visitor makes (a post, a break, a return,
  // a leave, an entry), once the change holds its locks: whether the visitor
  // may still act under UserName (store/chat/chat_write.h). Set by the site from
  // its session; none unless set.
  void SetVisitorCheck(store::VisitorCheck check) { visitor_check_ = std::move(check); }
  // The site could not read the visitor's session: the database did not
  // answer. The page then answers as when it cannot open its database (the
  // heartbeat beats on), never as for a visitor without a name, whose window
  // the heartbeat would close.
  void SetDatabaseUnavailable() { database_unavailable_ = true; }
  // The visitor leaves every room it is present in, each as its quit from
  // the toolbar records it (actions/leave.cc), in one change: the site's
  // logout. Writes nothing to the page. Returns the rooms left; database
  // failures pass through.
  int32_t LeaveEveryRoom();
  // How many events a list without paging shows at most, the newest (set by
  // the site; 500 unless set; 0: all of them).
  void SetListRowCap(int32_t rows) { list_row_cap_ = rows; }

  // The icons a message can carry, the page's own to fill; it starts as a
  // copy of the collection UseChatIcons gave (empty without one), made only
  // when the page asks for it.
  std::shared_ptr<Icons> ChatIcons() const;

  // Makes `icons` (never changed afterwards, shared by many pages) the
  // collection until the page asks for its own: the site's configured icons.
  void UseChatIcons(std::shared_ptr<const Icons> icons);

  // The icons the frames show: the page's own once asked for, else the shared ones.
  const Icons& IconsShown() const;

  void SetCloseActionHref(const std::string& value) { close_action_href_ = value; }
  const std::string& CloseActionHref() const { return close_action_href_; }
  void SetKeepUserInfo(bool value) { keep_user_info_ = value; }
  bool KeepUserInfo() const { return keep_user_info_; }
  void SetUserListSize(int16_t value) { user_list_size_ = value; }
  int16_t UserListSize() const { return user_list_size_; }
  void SetPercentListSize(int16_t value) { percent_list_size_ = value; }
  int16_t PercentListSize() const { return percent_list_size_; }

  // Ignored while the machine-wide setting holds a language; otherwise
  // stores the code and loads its labels (a code without labels keeps the
  // texts the table has).
  void SetLanguage(const std::string& value);
  const std::string& Language() const { return language_; }

  void SetShowDate(bool value) { show_date_ = value; }
  bool ShowDate() const { return show_date_; }
  void SetPercentAuthorColSize(int16_t value) { percent_author_col_size_ = value; }
  int16_t PercentAuthorColSize() const { return percent_author_col_size_; }
  void SetPercentMsgColSize(int16_t value) { percent_msg_col_size_ = value; }
  int16_t PercentMsgColSize() const { return percent_msg_col_size_; }
  void SetPercentDateColSize(int16_t value) { percent_date_col_size_ = value; }
  int16_t PercentDateColSize() const { return percent_date_col_size_; }

  // The label under a code ("10" to "507"); "" when the table has none.
  const std::string& Label(std::string_view code) const;
  // The colour under a key; "" when the table has none.
  const std::string& Color(std::string_view key) const;

  // --- Lookups (lookups.cc) --------------------------------------------------
  // Each runs one query on the caller's open connection; database failures
  // reach the caller as they are.

  // The visitor's user number (by UserName), -1 when no user has that name.
  int32_t getID_USER(db::Connection& oConn);
  // The user's USERNAME, "" when there is no such user.
  std::string getUserName(db::Connection& oConn, int32_t ID_USER);
  // The largest event number linked to the room, 0 when none.
  int32_t getLastIdChat(db::Connection& oConn, int32_t RoomId);
  // The room's DATE_LASTEVENT; fails for a missing room or a null date.
  automation::DateTime getDATE_LASTEVENT(db::Connection& oConn, int32_t lngID_ROOM);
  // Stamps the room and adds the user's presence row: 0 done, 1 no such room
  // (nothing written). Both writes happen together or not at all.
  int16_t ConnectUserRoom(db::Connection& oConn, int32_t lngID_ROOM, int32_t lngID_USER);
  // The next number of a table's number column: one more than the largest,
  // or 1 for an empty table. Overflow error at the 32-bit limit. Table and
  // column must be plain names.
  int32_t GetCounter(db::Connection& oConn, const std::string& strTABLE, const std::string& strID);
  // Registers a user under the next user number; empty details are stored as
  // nulls. Returns the number. The number is taken and the row written in one
  // write transaction.
  int32_t RegisterUser(db::Connection& oConn, const std::string& strUserName, const std::string& strLastName,
                       const std::string& strFirstName, const std::string& strEmail);
  // Presence rows of the room not on a break.
  int32_t getNbUsers(db::Connection& oConn, int32_t RoomId);
  // FirstName + " " + LastName when both are set, else UserName.
  std::string getIdentity() const;
  // The user's EMAIL, "" when null or when there is no such user.
  std::string getUserEmail(db::Connection& oConn, int32_t ID_USER);
  // The user's display name from the database, "" when there is no such user.
  std::string getIdentityByID(db::Connection& oConn, int32_t ID_USER);
  // Deletes the user's USERS row.
  void deleteUser(db::Connection& oConn, int32_t ID_USER);

  // --- By name ---------------------------------------------------------------

  std::string_view ClassName() const override { return "Vintalk"; }
  automation::Variant Invoke(std::string_view member, automation::CallKind kind,
                             std::span<automation::Variant> args) override;

 private:
  // An open connection on ConnectString, or nullptr when none can be had:
  // then the page has said "Base de donnée indisponible." and the log why;
  // the failure does not escape.
  std::unique_ptr<db::Connection> openConnection();
  // The opener a held read calls when it must read the database after all
  // (store::OpenConnection): each call puts a connection from openConnection
  // into `connection`, which the caller owns and which must outlive it; a read
  // answered from memory opens none.
  std::function<db::Connection*()> OpenerInto(std::unique_ptr<db::Connection>& connection);
  // A leave by the visitor, recorded by event `code` (kQuit, kTimedOut, or
  // 0 for none) with the page's texts and limits; the room and who leaves are
  // the caller's to fill.
  store::LeaveRequest LeaveBy(int32_t code);
  // The user has a presence row in the room and is not on a break.
  bool isUserNotPaused(db::Connection& oConn, int32_t lngID_USER, int32_t lngID_ROOM);
  // The user has a presence row in the room.
  bool isUserInRoom(db::Connection& oConn, int32_t lngID_USER, int32_t lngID_ROOM);

  // The entry's answer (frames/room_entry.cc), after the page's "<HTML>":
  // the page that opens the chat window, or why the visitor cannot enter
  // (kNoVisitor: no name, back to where the visitor registers).
  void ShowEntryAnswer(int32_t room, const store::EntryResult& entry);

  // The end of the synchronisation frame: the form that polls again after
  // RefreshRate, carrying the room, the index and the presence stamp.
  void WritePollingForm(const std::string& room, const std::string& index,
                        const std::optional<automation::DateTime>& last_event);
  // The frameset's watchdog script (frames/frameset.cc).
  void WriteWatchdog();
  // One row of the message list (frames/message_rows.cc): the event as
  // visitor U sees it. `lookups` keeps what the rows of one load look up
  // more than once.
  void WriteListRow(const store::EventRow& event, int32_t U, ListRowLookups& lookups);

  // One piece of the page, written as it is, or followed by CR LF.
  void Write(std::string_view piece);
  void WriteLine(std::string_view piece);
  // Each piece followed by CR LF.
  void WriteLines(std::initializer_list<std::string_view> lines);
  // `pieces` in turn as one piece of the page, without a string made of
  // them first; then CR LF.
  void WriteOf(std::initializer_list<std::string_view> pieces);
  void WriteLineOf(std::initializer_list<std::string_view> pieces);
  // A store request for an event of the visitor in a room: its user name,
  // the event's text (`message` with the visitor's display name for
  // "<user>") and the room's pruning limit.
  template <class Request>
  Request VisitorEvent(int32_t room, const std::string& message) {
    Request request;
    request.id_room = room;
    request.user_name = user_name_;
    request.visitor_check = visitor_check_;
    std::string identity = getIdentity();
    request.event_text = Truncate(message, "<user>", identity, max_msg_size_);
    request.max_kept = max_msg_nb_;
    return request;
  }
  // The time of a change, read from the page's server once the change holds its locks.
  store::Clock ServerClock() const;
  // A request value converted to a 32-bit integer: "" gives 0, a value that
  // is not an integer fails with a type mismatch, one beyond 32 bits with an
  // overflow, both as a MalformedRequestValue (core/malformed_request.h).
  int32_t RequestNumber(std::string_view name) const;

  // The host objects; fail with error 91 outside OnStartPage/OnEndPage.
  host::Request& Request() const;
  host::Response& Response() const;
  host::Server& Server() const;

  host::Request* request_ = nullptr;
  host::Response* response_ = nullptr;
  host::Server* server_ = nullptr;

  // The page's own colours once asked for; until then the shared table.
  mutable std::shared_ptr<host::StringDictionary> colors_;
  std::shared_ptr<const host::StringDictionary> shared_colors_;
  std::shared_ptr<host::StringDictionary> labels_;

  std::string connect_string_;
  int16_t refresh_rate_ = 0;
  int16_t max_msg_disp_ = 0;
  int16_t user_time_out_ = 0;
  int16_t max_msg_nb_ = 0;
  int16_t max_msg_size_ = 0;
  bool html_encode_ = false;
  std::string msg_enter_;
  std::string msg_quit_;
  std::string msg_quit_timeout_;
  std::string msg_pause_;
  std::string msg_pause_end_;
  std::string msg_private_;
  std::string images_path_;
  int16_t last_msg_nb_ = 0;
  bool keep_user_info_ = false;
  std::string close_action_href_;
  int16_t user_list_size_ = 0;
  int16_t percent_list_size_ = 0;
  std::string language_;
  bool show_date_ = false;
  int16_t percent_author_col_size_ = 0;
  int16_t percent_msg_col_size_ = 0;
  int16_t percent_date_col_size_ = 0;
  std::string user_name_;
  std::string last_name_;
  std::string first_name_;
  std::string email_;
  mutable std::shared_ptr<Icons> chat_icons_;  // the page's own, once asked for
  std::shared_ptr<const Icons> shared_icons_;
  store::MessageRate message_rate_;
  std::string client_address_;
  store::VisitorCheck visitor_check_;
  bool database_unavailable_ = false;
  int32_t list_row_cap_ = 500;
};

}  // namespace corvalo::core

#endif  // CORVALO_CORE_VINTALK_H_
