// The script that ends the chat window, shared by the synchronisation frame
// and the answer to a save.
#include "core/vintalk.h"
#include "host/script_encode.h"

namespace corvalo::core {

void Vintalk::chatClose() {
  if (close_action_href_.empty()) {
    WriteLine("<SCRIPT>top.close();</SCRIPT>");
  } else {
    WriteLine("<SCRIPT>top.open(\"" + host::ScriptStringEncode(close_action_href_) + "\",'_self');</SCRIPT>");
  }
}

}  // namespace corvalo::core
