// What the rows of one message-list load look up more than once.
//
// A list shows many events with few icons: whether an icon's picture exists
// is looked up once per load instead of once per row. Kept for one load
// only, so a change is seen on the next.
#ifndef CORVALO_CORE_LIST_ROW_LOOKUPS_H_
#define CORVALO_CORE_LIST_ROW_LOOKUPS_H_

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace corvalo::core {

struct ListRowLookups {
  std::unordered_map<std::string, bool> pictures;  // by image file name
  std::optional<std::string> visitor_html;         // the visitor's identity, HTML-encoded
  std::string row;                                 // the row being written, reused
  // The same for every row of the load: the opening of a font tag by colour
  // key (keys are the writer's literals), the images path and the cell
  // openings, HTML-encoded.
  std::unordered_map<std::string_view, std::string> fonts;
  std::optional<std::string> images;
  std::optional<std::string> author_open;
  std::optional<std::string> text_open;
  std::optional<std::string> date_open;
};

}  // namespace corvalo::core

#endif  // CORVALO_CORE_LIST_ROW_LOOKUPS_H_
