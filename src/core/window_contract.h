// The chat window's contract: the names that cross from one frame to
// another. The frameset names the frames; a frame's script reaches into
// another frame by "parent.<frame>.document.<form>.<field>", and forms post
// into frames by target. Each name is written here once and used both by
// the frame that writes it and by the one that reads it
// (tests/unit/frames/window_contract_test.cc renders every frame and checks
// that each such reference finds what it names).
#ifndef CORVALO_CORE_WINDOW_CONTRACT_H_
#define CORVALO_CORE_WINDOW_CONTRACT_H_

#include <string>
#include <string_view>

namespace corvalo::core::window {

// The frames of the frameset that others address.
inline constexpr char kHeaderFrame[] = "FHEADER";  // the toolbar
inline constexpr char kSearchFrame[] = "FSEARCH";  // the search bar
inline constexpr char kSyncFrame[] = "FSYNC";      // the heartbeat
inline constexpr char kListFrame[] = "FLIST";      // the message list
inline constexpr char kFormFrame[] = "FBOTTOM";    // the message form
inline constexpr char kUsersFrame[] = "FUSERS";    // the user list
inline constexpr char kHiddenFrame[] = "FHIDE";    // where actions answer unseen

// The heartbeat's own polling form, which the watchdog looks for.
inline constexpr char kPollingForm[] = "FormAutoRefresh";

// The reload form of the message list and of the user list (each in its
// own frame), and the list's fields that other frames read.
inline constexpr char kRefreshForm[] = "FormRefresh";
inline constexpr char kLastEventField[] = "LAST_ID_CHAT";
// How often the room's stored events had been changed or removed when the
// list was read; the heartbeat reloads a list that shows another count.
inline constexpr char kEditsField[] = "LAST_EDIT";
inline constexpr char kSortOrderField[] = "SORT_ORDER";

// In the message form's frame: whether the visitor takes part, and the
// text field the list gives the focus back to.
inline constexpr char kConnectedForm[] = "FORM_CONNECTED";
inline constexpr char kConnectedField[] = "CONNECTED";
inline constexpr char kMessageForm[] = "form_message";
inline constexpr char kMessageField[] = "message";

// In the user list's frame: the chosen recipient of a private message.
inline constexpr char kRecipientForm[] = "Form_Recipient";
inline constexpr char kRecipientField[] = "ID_Recipient";

// In the search bar's frame: the search text.
inline constexpr char kSearchForm[] = "FORMSEARCH";
inline constexpr char kCriteriaField[] = "CRITERIA";

// "parent.<frame>.document.<form>" and "...<form>.<field>", as a script names them.
inline std::string InFrame(std::string_view frame, std::string_view form) {
  std::string path = "parent.";
  path += frame;
  path += ".document.";
  path += form;
  return path;
}
inline std::string InFrame(std::string_view frame, std::string_view form, std::string_view field) {
  std::string path = InFrame(frame, form);
  path += '.';
  path += field;
  return path;
}

}  // namespace corvalo::core::window

#endif  // CORVALO_CORE_WINDOW_CONTRACT_H_
