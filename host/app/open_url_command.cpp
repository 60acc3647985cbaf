/*
 * Builds the handler that opens a URL for the page. A request passes the argument checks, then the
 * grants, then, if it names an application, a match against the installed ones; the first check
 * that fails answers and ends the call. The launch result becomes null or its own error.
 */
#include "open_url_command.hpp"

#include <optional>

#include "url_launcher.hpp"

namespace qv {

// The returned handler refers to the grants, so they must outlive it.
CommandHandler open_url_command(const Grants& grants) {
  return [&grants](const nlohmann::json& args, Reply reply) {
    if (!args.is_object() || !args.contains("url") || !args["url"].is_string()) {
      reply(fail(Errc::invalid_argument, "open_url needs the string argument url"));
      return;
    }
    // A reference into the arguments, which stay in place for the whole call.
    const std::string& url = args["url"].get_ref<const std::string&>();
    std::optional<std::string> with;
    if (auto it = args.find("with"); it != args.end() && !it->is_null()) {
      if (!it->is_string()) {
        reply(fail(Errc::invalid_argument, "open_url: the argument with must be a string"));
        return;
      }
      with = it->get<std::string>();
    }
    if (!opener_url_allowed(grants, url)) {
      reply(fail(Errc::not_allowed, "Not allowed to open url " + url + (with ? " with " + *with : "")));
      return;
    }
    // `with` names an application the desktop knows, and nothing else.
    Result<> opened;
    if (with) {
      auto app = match_application(*with, installed_applications());
      if (!app) {
        reply(fail(Errc::not_allowed, "Not allowed to open url " + url + " with " + *with));
        return;
      }
      opened = open_url_with_application(*app, url);
    } else {
      opened = launch_detached(url_open_command(url));
    }
    reply(opened.map([] { return nlohmann::json(nullptr); }));
  };
}

}  // namespace qv
