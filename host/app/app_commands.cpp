/*
 * Registers the opener, traffic and token commands on a dispatcher. The opener checks its
 * arguments and the grants, then launches and answers within the call. Token commands queue their
 * work on one shared worker and answer later, with the store's result or with a deadline failure.
 */
#include "app_commands.hpp"

#include <atomic>

#include "qv/traffic.hpp"
#include "deadline_worker.hpp"
#include "token_store.hpp"
#include "traffic_source.hpp"
#include "url_launcher.hpp"

namespace qv {

// The handler keeps a reference to the grants, not a copy, so they must outlive it.
void register_opener_command(CommandDispatcher& dispatcher, const Grants& grants) {
  dispatcher.add_component_command(
      "plugin:opener|open_url", [&grants](const nlohmann::json& args, Reply reply) {
        if (!args.is_object() || !args.contains("url") || !args["url"].is_string()) {
          reply(fail(Errc::invalid_argument, "open_url needs the string argument url"));
          return;
        }
        const std::string& url = args["url"].get_ref<const std::string&>();
        std::optional<std::string> with;
        // A null `with` counts as absent and takes the system opener; any other non-string is
        // refused.
        if (auto it = args.find("with"); it != args.end() && !it->is_null()) {
          if (!it->is_string()) {
            reply(fail(Errc::invalid_argument, "open_url: the argument with must be a string"));
            return;
          }
          with = it->get<std::string>();
        }
        // Checked before the desktop's applications are looked up, so naming one in `with` cannot
        // widen what the grants allow.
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
      });
}

void register_traffic_commands(CommandDispatcher& dispatcher) {
  // Shared by both commands: the running totals outlive each call. Sampled off the main
  // thread: a sample reads /proc and the kernel's socket list, which can stall.
  add_background_traffic_commands(dispatcher, std::shared_ptr<TrafficSource>(make_traffic_source()));
}

void register_token_commands(CommandDispatcher& dispatcher, std::shared_ptr<TokenStore> store,
                             std::chrono::milliseconds deadline) {
  // One worker for all three commands keeps their order; each handler holds a share of it, so it
  // lives as long as they do.
  auto worker = std::make_shared<DeadlineWorker>(deadline);
  using Work = CommandResult (*)(TokenStore&, const nlohmann::json&, std::stop_token);
  auto off_ui_thread = [store, worker](Work work) {
    return [store, worker, work](const nlohmann::json& args, Reply reply) {
      // Answered once: by the store, or at the deadline when the store has not answered.
      struct Once {
        std::atomic<bool> done = false;
        Reply reply;
      };
      auto once = std::make_shared<Once>();
      once->reply = std::move(reply);
      // The arguments are captured by value because the work may run after this call has returned,
      // when the caller's reference may be gone.
      worker->post(
          [store, work, args, once](std::stop_token stop) {
            auto result = work(*store, args, stop);
            // The exchange returns false only to whoever comes first, store or deadline. If the
            // deadline answered, a late result is dropped here and the page gets no second reply.
            if (!once->done.exchange(true)) once->reply(std::move(result));
          },
          [once] {
            if (!once->done.exchange(true))
              once->reply(fail(Errc::unavailable, "Credential store did not answer in time"));
          });
    };
  };
  dispatcher.add_host_command("read_tokens", off_ui_thread(read_tokens));
  dispatcher.add_host_command("write_token", off_ui_thread(write_token));
  dispatcher.add_host_command("remove_tokens", off_ui_thread(remove_tokens));
}

}  // namespace qv
