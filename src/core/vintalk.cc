/*
 * Keeps the chat object's state for one page after another. OnStartPage borrows the page's
 * response, request and server and puts the settings back to their defaults; OnEndPage lets go of
 * the three, and using them outside that span raises an error. Colours and icons start as shared
 * read-only tables and are copied the first time a caller asks for one to change, while the plain
 * readers use the copy if there is one.
 */
#include "core/vintalk.h"

#include "automation/error.h"
#include "core/color_table.h"
#include "core/labels.h"
#include "core/registry.h"
#include "core/replace_all.h"

namespace corvalo::core {
namespace {

// The machine-wide language, "" when none is set. A number stored there
// reads in its decimal form.
std::string MachineLanguage() {
  automation::Variant value = GetRegistryValue(kSettingsKey, "Language");
  return value.IsEmpty() ? std::string() : value.ToText();
}

// Apostrophes become backquotes in all four identity fields, so "d'Arc" is held as "d`Arc".
std::string ApplyNameRule(const std::string& value) { return ReplaceAll(value, "'", "`"); }

[[noreturn]] void NoPage() {
  automation::RaiseRuntime(automation::kObjectRequired, "Vintalk", "the page has not started (OnStartPage)");
}

}  // namespace

Vintalk::Vintalk() {
  std::string machine = MachineLanguage();
  language_ = machine.empty() ? "EN" : machine;
}

Vintalk::~Vintalk() = default;

// Settings made on an earlier page don't carry over, so the page must apply its own after this
// call. The language, the user's names and the icons aren't reset here.
void Vintalk::OnStartPage(host::ScriptingContext& context) {
  response_ = &context.response();
  request_ = &context.request();
  server_ = &context.server();

  // The labels are the process's own table of the language, never changed
  // here; the colours are the object's, for the page to change.
  colors_.reset();
  shared_colors_ = SharedDefaultColorTable();
  labels_ = SharedLabels(language_);
  // Stands in for a language without a table, so that Label still has one to read.
  if (!labels_) labels_ = NoLabels();
  connect_string_.clear();

  refresh_rate_ = 2000;
  max_msg_disp_ = -1;
  user_time_out_ = 900;
  max_msg_nb_ = -1;
  max_msg_size_ = 255;
  html_encode_ = false;
  msg_enter_ = "<user> has entered the room.";
  msg_quit_ = "<user> left the room.";
  msg_quit_timeout_ = "<user> left the room (timeout).";
  msg_private_ = "private : from <userfrom> to <userto>.";
  msg_pause_ = "<user> takes a break.";
  msg_pause_end_ = "<user> comes back.";
  images_path_ = "/Corvalo/images";
  last_msg_nb_ = 10;
  keep_user_info_ = false;
  close_action_href_.clear();
  user_list_size_ = 5;
  percent_list_size_ = 65;
  show_date_ = false;
  percent_author_col_size_ = 30;
  percent_msg_col_size_ = 70;
}

// The three pointers belong to the page and must not be kept beyond it.
void Vintalk::OnEndPage() {
  response_ = nullptr;
  request_ = nullptr;
  server_ = nullptr;
}

void Vintalk::SetUserName(const std::string& value) { user_name_ = ApplyNameRule(value); }
void Vintalk::SetLastName(const std::string& value) { last_name_ = ApplyNameRule(value); }
void Vintalk::SetFirstName(const std::string& value) { first_name_ = ApplyNameRule(value); }
void Vintalk::SetEmail(const std::string& value) { email_ = ApplyNameRule(value); }

void Vintalk::SetLanguage(const std::string& value) {
  // The machine-wide language wins: while one is set, the page's choice is ignored.
  if (!MachineLanguage().empty()) return;
  language_ = value;
  // A code without texts keeps those of the language before it.
  if (!labels_) return;
  // Before the first page there are no labels yet; the code is only noted, and OnStartPage picks
  // the table.
  if (std::shared_ptr<host::StringDictionary> table = SharedLabels(language_)) labels_ = std::move(table);
}

// Returns a reference, hence the static empty text for the time before any table is set.
const std::string& Vintalk::Label(std::string_view code) const {
  static const std::string kEmpty;
  return labels_ ? labels_->Item(code) : kEmpty;
}

const std::string& Vintalk::Color(std::string_view key) const {
  static const std::string kEmpty;
  if (colors_) return colors_->Item(key);
  return shared_colors_ ? shared_colors_->Item(key) : kEmpty;
}

// Copies the shared table on first use, so changes by this page don't reach other users of it.
// Readers that only need a colour should call Color, which makes no copy. Null when no table has
// been set.
std::shared_ptr<host::StringDictionary> Vintalk::Colors() const {
  if (!colors_ && shared_colors_) colors_ = std::make_shared<host::StringDictionary>(*shared_colors_);
  return colors_;
}

// Unlike Colors, never returns null: without shared icons it starts an empty set.
std::shared_ptr<Icons> Vintalk::ChatIcons() const {
  if (!chat_icons_) chat_icons_ = shared_icons_ ? std::make_shared<Icons>(*shared_icons_) : std::make_shared<Icons>();
  return chat_icons_;
}

void Vintalk::UseChatIcons(std::shared_ptr<const Icons> icons) {
  // The object's own copy must go, or IconsShown would keep preferring it to the new icons.
  chat_icons_.reset();
  shared_icons_ = std::move(icons);
}

const Icons& Vintalk::IconsShown() const {
  static const Icons kNone;
  if (chat_icons_) return *chat_icons_;
  return shared_icons_ ? *shared_icons_ : kNone;
}

void Vintalk::UseColorTable(std::shared_ptr<const host::StringDictionary> table) {
  // Discards this object's colour changes too, since Color looks at its own copy first.
  colors_.reset();
  shared_colors_ = std::move(table);
}

host::Request& Vintalk::Request() const {
  if (request_ == nullptr) NoPage();
  return *request_;
}

host::Response& Vintalk::Response() const {
  if (response_ == nullptr) NoPage();
  return *response_;
}

host::Server& Vintalk::Server() const {
  if (server_ == nullptr) NoPage();
  return *server_;
}

}  // namespace corvalo::core
