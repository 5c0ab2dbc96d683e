// The thin coloured strips around the chat window; FHIDE is one of them and
// receives the forms of the actions.
#include "core/vintalk.h"
#include "host/html_encode.h"

namespace corvalo::core {

void Vintalk::ShowBorder() {
  WriteLine("<HTML>");
  WriteLine("<HEAD>");
  WriteLine("</HEAD>");
  WriteLine("<BODY BGCOLOR=" + host::HtmlEncode(Color("FRAME_BORDER")) + ">");
  WriteLine("</BODY>");
  WriteLine("</HTML>");
}

}  // namespace corvalo::core
