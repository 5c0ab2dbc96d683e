/*
 * Holds the default colours as a constant array and offers them in two ways: copied into a
 * caller's table, or as one read-only table shared by the process. The shared table is filled by
 * the same function that serves callers, so the two cannot differ.
 */
#include "core/color_table.h"

#include <array>
#include <utility>

namespace corvalo::core {
namespace {

// The size is part of the type: a new row needs a larger number to compile, and a number larger
// than the rows would leave null pointers at the end.
constexpr std::array<std::pair<const char*, const char*>, 28> kDefaultColors = {{
    {"FRAME_BORDER", "#FFCC66"},
    {"TOOLBAR_BG", "#FFCC66"},
    {"TOOLBAR_FONT", "black"},
    {"TOOLBAR_LINK_ENABLE", "black"},
    {"TOOLBAR_LINK_DISABLE", "white"},
    {"TOOLBAR_LINK_HOVER", "black"},
    {"TOOLBAR_LINK_ACTIVE", "black"},
    {"SEARCH_BG", "#FFCC66"},
    {"SEARCH_FONT", "black"},
    {"COLHEADER_BG", "white"},
    {"COLHEADER_CAPTION_BG", "#128DB9"},
    {"COLHEADER_CAPTION_FONT", "white"},
    {"FORM_BG", "#E6E6E6"},
    {"FORM_FONT", "black"},
    {"USERLIST_FONT", "black"},
    {"MSGLIST_BG", "white"},
    {"MSGLIST_LINK_FONT", "blue"},
    {"MSGLIST_SUBJECT_PUBLIC_FONT", "black"},
    {"MSGLIST_SUBJECT_PRIVATE_FONT", "blue"},
    {"MSGLIST_AUTHOR_FONT", "black"},
    {"MSGLIST_DATE_FONT", "black"},
    {"MSGLIST_ENTER_FONT", "darkgreen"},
    {"MSGLIST_QUIT_FONT", "darkgreen"},
    {"MSGLIST_QUIT_TIMEOUT_FONT", "darkgreen"},
    {"MSGLIST_PAUSE_FONT", "darkgreen"},
    {"MSGLIST_PAUSEEND_FONT", "darkgreen"},
    {"MSGLIST_RECIPIENT_FONT", "red"},
    {"MSGLIST_USER_FONT", "blue"},
}};

}  // namespace

void AddDefaultColors(host::StringDictionary& table) {
  for (const auto& [key, value] : kDefaultColors) table.Add(key, value);
}

const std::shared_ptr<const host::StringDictionary>& SharedDefaultColorTable() {
  // A static local is initialised once even when several threads arrive together. The table is
  // filled while still mutable, then kept only through a pointer to const.
  static const std::shared_ptr<const host::StringDictionary> table = [] {
    auto defaults = std::make_shared<host::StringDictionary>();
    AddDefaultColors(*defaults);
    return std::shared_ptr<const host::StringDictionary>(std::move(defaults));
  }();
  return table;
}

}  // namespace corvalo::core
