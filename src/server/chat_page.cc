// The chat page: every frame and form of a chat window comes back here.
#include "core/vintalk.h"
#include "server/site.h"

namespace corvalo::server {

void Site::ShowChat(HttpPageContext& page) const {
  auto object = page_host_.factory->Create("Corvalo.Vintalk");
  auto& chat = dynamic_cast<core::Vintalk&>(*object);
  chat.OnStartPage(*page.scripting_context());
  chat_settings_.Apply(chat);
  // The identity comes from the signed session only, never from the request.
  if (std::optional<Session> session = SessionOf(page)) {
    chat.SetUserName(session->user_name);
    chat.SetFirstName(session->first_name);
    chat.SetLastName(session->last_name);
    chat.SetEmail(session->email);
  }
  const std::string room_value = page.request().Value("room");
  automation::Variant room = room_value.empty() ? automation::Variant() : automation::Variant(room_value);
  chat.ShowRoom(room);
  chat.OnEndPage();
}

}  // namespace corvalo::server
