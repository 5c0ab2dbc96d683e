// What a bench window reads in the pages it is sent, as a browser reads
// them: the forms it submits (with their hidden fields), the frames of a
// frameset, the images a page loads, and the visitors a sync answer reports
// as timed out. The pages are the site's own markup; nothing here is a
// general HTML parser.
#ifndef CORVALO_BENCH_SITE_PAGE_READING_H_
#define CORVALO_BENCH_SITE_PAGE_READING_H_

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvalo::bench {

struct PageForm {
  std::string name;
  std::string method;  // "GET" or "POST", upper case
  std::string action;
  std::string target;  // the frame it loads into; "" for its own
  std::vector<std::pair<std::string, std::string>> fields;  // inputs in page order, values as decoded

  // The field's value, "" when the form has none.
  std::string Value(const std::string& field) const;
  // Sets the first field of that name (or adds one).
  void Set(const std::string& field, const std::string& value);
  // The fields urlencoded as a browser submits them.
  std::string Body() const;
};

// The form named `name` (case-insensitive), or the one whose action is
// `name` when it starts with '/'; nothing when the page has none.
std::optional<PageForm> FindForm(const std::string& page, const std::string& name);
// Each <FRAME NAME=... SRC=...> of a frameset, in page order.
std::vector<std::pair<std::string, std::string>> FrameSources(const std::string& page);
// The address of every image the page loads (src= of any tag, and scripts'
// `.src = '...'` preloads), each once, in page order.
std::vector<std::string> ImageSources(const std::string& page);
// The users a sync answer asks to close (document.form_quit.ID_USER.value).
std::vector<std::string> TimedOutUsers(const std::string& sync);
// The form's text encoded as a browser encodes a form field.
std::string FormEncode(const std::string& text);

}  // namespace corvalo::bench

#endif  // CORVALO_BENCH_SITE_PAGE_READING_H_
