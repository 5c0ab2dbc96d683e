#include "server/site.h"

#include "server/page_runner.h"
#include "server/static_files.h"

namespace corvalo::server {

Site::Site(const ServerConfig& config, std::string origin, const std::string& secret,
           const automation::ClassFactory& factory)
    : connect_string_(config.db),
      chat_settings_(config, std::move(origin)),
      cookies_(secret),
      relay_signer_(secret, "relay") {
  page_host_.images_dir = config.images_dir;
  page_host_.factory = &factory;
  page_host_.relay_signer = &relay_signer_;

  auto page = [this](void (Site::*member)(HttpPageContext&) const) {
    return PageHandler(page_host_, [this, member](HttpPageContext& p) { (this->*member)(p); });
  };
  auto lobby = PageHandler(page_host_, [this](HttpPageContext& p) { ShowLobby(p, {}); });
  router_.Add("GET", "/", lobby);
  router_.Add("POST", "/", lobby);
  router_.Add("POST", "/login", page(&Site::LogIn));
  router_.Add("POST", "/logout", page(&Site::LogOut));
  router_.Add("GET", "/chat", page(&Site::ShowChat));
  router_.Add("POST", "/chat", page(&Site::ShowChat));
  AddStaticFiles(router_, {page_host_.images_url + "/", config.images_dir});
  AddHealthCheck(router_);
  if (!config.admin_password_hash.empty()) {
    admin_page_ = std::make_unique<AdminPage>(config.db, config.admin_password_hash, secret, cookies_.options().secure);
    router_.Add("GET", "/admin", PageHandler(page_host_, [this](HttpPageContext& p) { admin_page_->Get(p); }));
    router_.Add("POST", "/admin", PageHandler(page_host_, [this](HttpPageContext& p) { admin_page_->Post(p); }));
  }
}

std::optional<Session> Site::SessionOf(HttpPageContext& page) const {
  return cookies_.Read(page.http_request(), host::UnixNow());
}

}  // namespace corvalo::server
