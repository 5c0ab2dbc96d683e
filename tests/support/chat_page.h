// A chat object on an in-memory page: the fixture of the output tests.
#ifndef CORVALO_TESTS_SUPPORT_CHAT_PAGE_H_
#define CORVALO_TESTS_SUPPORT_CHAT_PAGE_H_

#include <string>

#include "core/vintalk.h"
#include "host/memory_context.h"
#include "host/random_id.h"

namespace corvalo::testing {

// The signing key of the test program's pages: a token one page signs
// verifies on the next, as between two requests of one site.
inline const std::string& SiteKey() {
  static const std::string key = host::RandomBytes(32);
  return key;
}

struct ChatPage {
  ChatPage() {
    page.request.SetServerVariable("SCRIPT_NAME", "/chat");
    chat.OnStartPage(*page.context);
  }
  // What the page has written so far.
  const std::string& Output() const { return page.response.text(); }

  host::MemoryPage page{".", nullptr, SiteKey()};
  core::Vintalk chat;
};

// Joins lines, each followed by CR LF.
inline std::string Lines(std::initializer_list<std::string_view> lines) {
  std::string out;
  for (std::string_view line : lines) {
    out += line;
    out += "\r\n";
  }
  return out;
}

}  // namespace corvalo::testing

#endif  // CORVALO_TESTS_SUPPORT_CHAT_PAGE_H_
