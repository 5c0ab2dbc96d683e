#include "site/page_reading.h"

#include <algorithm>
#include <cctype>

namespace corvalo::bench {

namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The entities the site's encoder writes into attribute values.
std::string Unescape(const std::string& text) {
  if (text.find('&') == std::string::npos) return text;
  static const std::pair<const char*, char> entities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}, {"&#x27;", '\''}};
  std::string out;
  for (size_t at = 0; at < text.size();) {
    bool replaced = false;
    for (const auto& [entity, c] : entities) {
      const std::string e = entity;
      if (text.compare(at, e.size(), e) == 0) {
        out += c;
        at += e.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[at++];
  }
  return out;
}

// The attribute `name` of a tag's text ("<input type=hidden name='x'"), with
// its quotes taken off; nothing when the tag has none.
std::optional<std::string> Attribute(const std::string& tag, const std::string& name) {
  const std::string lower = Lower(tag);
  for (size_t at = lower.find(name); at != std::string::npos; at = lower.find(name, at + 1)) {
    const bool starts = at > 0 && std::isspace(static_cast<unsigned char>(lower[at - 1]));
    size_t after = at + name.size();
    if (!starts || after >= tag.size() || tag[after] != '=') continue;
    ++after;
    if (after < tag.size() && (tag[after] == '\'' || tag[after] == '"')) {
      const size_t end = tag.find(tag[after], after + 1);
      return Unescape(tag.substr(after + 1, end == std::string::npos ? std::string::npos : end - after - 1));
    }
    const size_t end = tag.find_first_of(" \t\r\n>", after);
    return Unescape(tag.substr(after, end == std::string::npos ? std::string::npos : end - after));
  }
  return std::nullopt;
}

// Each tag whose name is `tag` (lower case) in [from, to) of the page.
std::vector<std::string> Tags(const std::string& page, const std::string& lower_page, const std::string& tag,
                              size_t from = 0, size_t to = std::string::npos) {
  std::vector<std::string> tags;
  const std::string open = "<" + tag;
  for (size_t at = lower_page.find(open, from); at != std::string::npos && at < to;
       at = lower_page.find(open, at + 1)) {
    const size_t after = at + open.size();
    if (after < page.size() && !std::isspace(static_cast<unsigned char>(page[after]))) continue;
    const size_t end = page.find('>', after);
    tags.push_back(page.substr(at, end == std::string::npos ? std::string::npos : end - at));
  }
  return tags;
}

bool IsImage(const std::string& address) {
  const std::string path = Lower(address.substr(0, address.find('?')));
  for (const char* ending : {".gif", ".png", ".jpg", ".jpeg", ".webp", ".svg", ".ico"}) {
    const std::string e = ending;
    if (path.size() > e.size() && path.compare(path.size() - e.size(), e.size(), e) == 0) return true;
  }
  return false;
}

}  // namespace

std::string FormEncode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (const char byte : text) {
    const auto c = static_cast<unsigned char>(byte);
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '*') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string PageForm::Value(const std::string& field) const {
  for (const auto& [key, value] : fields) {
    if (key == field) return value;
  }
  return {};
}

void PageForm::Set(const std::string& field, const std::string& value) {
  for (auto& [key, old] : fields) {
    if (key == field) {
      old = value;
      return;
    }
  }
  fields.emplace_back(field, value);
}

std::string PageForm::Body() const {
  std::string body;
  for (const auto& [key, value] : fields) {
    if (!body.empty()) body += '&';
    body += FormEncode(key) + "=" + FormEncode(value);
  }
  return body;
}

std::optional<PageForm> FindForm(const std::string& page, const std::string& name) {
  const std::string lower = Lower(page);
  const std::string wanted = Lower(name);
  for (size_t at = lower.find("<form"); at != std::string::npos; at = lower.find("<form", at + 1)) {
    const size_t tag_end = page.find('>', at);
    if (tag_end == std::string::npos) break;
    const std::string tag = page.substr(at, tag_end - at);
    // The lobby's form has no name: "/login" finds it by its action.
    const bool by_action = !wanted.empty() && wanted[0] == '/';
    if (Lower(Attribute(tag, by_action ? "action" : "name").value_or("")) != wanted) continue;
    PageForm form;
    form.name = name;
    form.method = Lower(Attribute(tag, "method").value_or("get")) == "post" ? "POST" : "GET";
    form.action = Attribute(tag, "action").value_or("");
    form.target = Attribute(tag, "target").value_or("");
    const size_t end = lower.find("</form", tag_end);
    for (const std::string& input : Tags(page, lower, "input", tag_end, end)) {
      const std::optional<std::string> field = Attribute(input, "name");
      if (!field) continue;
      const std::string type = Lower(Attribute(input, "type").value_or("text"));
      // A browser submits radio buttons and check boxes only when checked,
      // and an image button only as the one clicked.
      if (type == "radio" || type == "checkbox" || type == "image" || type == "submit") continue;
      form.fields.emplace_back(*field, Attribute(input, "value").value_or(""));
    }
    return form;
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> FrameSources(const std::string& page) {
  std::vector<std::pair<std::string, std::string>> frames;
  const std::string lower = Lower(page);
  for (const std::string& tag : Tags(page, lower, "frame")) {
    const std::optional<std::string> source = Attribute(tag, "src");
    if (source) frames.emplace_back(Attribute(tag, "name").value_or(""), *source);
  }
  return frames;
}

std::vector<std::string> ImageSources(const std::string& page) {
  std::vector<std::string> images;
  const std::string lower = Lower(page);
  for (size_t at = lower.find("src"); at != std::string::npos; at = lower.find("src", at + 3)) {
    size_t value = at + 3;
    while (value < page.size() && (page[value] == ' ' || page[value] == '=')) ++value;
    if (value == at + 3 || value >= page.size()) continue;  // "src" not followed by "="
    std::string address;
    if (page[value] == '\'' || page[value] == '"') {
      const size_t end = page.find(page[value], value + 1);
      if (end == std::string::npos) continue;
      address = page.substr(value + 1, end - value - 1);
    } else {
      address = page.substr(value, page.find_first_of(" \t\r\n>;", value) - value);
    }
    if (IsImage(address) && std::find(images.begin(), images.end(), address) == images.end()) {
      images.push_back(address);
    }
  }
  return images;
}

std::vector<std::string> TimedOutUsers(const std::string& sync) {
  std::vector<std::string> users;
  const std::string marker = "document.form_quit.ID_USER.value='";
  for (size_t at = sync.find(marker); at != std::string::npos; at = sync.find(marker, at + 1)) {
    const size_t from = at + marker.size();
    users.push_back(sync.substr(from, sync.find('\'', from) - from));
  }
  return users;
}

}  // namespace corvalo::bench
