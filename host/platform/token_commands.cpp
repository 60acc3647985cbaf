/*
 * Turns JSON requests into calls on a TokenStore and its results into JSON answers. The three
 * plain functions check their arguments, then block on the store. token_commands wraps them as
 * handlers that post to one shared worker, where a request is answered by the finished work or by
 * the deadline, whichever comes first.
 */
#include "token_store.hpp"

#include <algorithm>
#include <atomic>

#include "deadline_worker.hpp"

namespace qv {
namespace {

// A string is shown bare and any other value as compact JSON, so 7 gives "Unknown token name: 7".
// The replace handler keeps dump from throwing on invalid UTF-8 inside such a value.
tl::unexpected<Error> unknown_name(const nlohmann::json& name) {
  return fail(Errc::invalid_argument,
              "Unknown token name: " +
                  (name.is_string() ? name.get<std::string>()
                                    : name.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
}

}  // namespace

bool is_token_name(std::string_view name) {
  return std::find(kTokenNames.begin(), kTokenNames.end(), name) != kTokenNames.end();
}

CommandResult read_tokens(TokenStore& store, const nlohmann::json&, std::stop_token stop) {
  nlohmann::json out = nlohmann::json::object();
  for (std::string_view name : kTokenNames) {
    auto value = store.read(name, stop);
    // One failed read drops the whole answer, so a caller is not given a partial object.
    if (!value) return fail(std::move(value.error()));
    // The outer result is known to hold a value here; the inner optional decides between the text
    // and null.
    out[std::string(name)] = *value ? nlohmann::json(**value) : nlohmann::json(nullptr);
  }
  return out;
}

CommandResult write_token(TokenStore& store, const nlohmann::json& args, std::stop_token stop) {
  // The order matters: a key may be read from a const JSON object only once it is known to be
  // there.
  if (!args.is_object() || !args.contains("name") || !args["name"].is_string() || !args.contains("value") ||
      !args["value"].is_string())
    return fail(Errc::invalid_argument, "write_token needs the string arguments name and value");
  const auto& name = args["name"].get_ref<const std::string&>();
  if (!is_token_name(name)) return unknown_name(args["name"]);
  if (auto written = store.write(name, args["value"].get_ref<const std::string&>(), stop); !written)
    return fail(std::move(written.error()));
  return nullptr;
}

CommandResult remove_tokens(TokenStore& store, const nlohmann::json& args, std::stop_token stop) {
  if (!args.is_object() || !args.contains("names") || !args["names"].is_array())
    return fail(Errc::invalid_argument, "remove_tokens needs the argument names, an array of token names");
  const auto& names = args["names"];
  // All names are checked in a pass of their own, so a bad last name cannot leave the earlier ones
  // removed.
  for (const auto& n : names)
    if (!n.is_string() || !is_token_name(n.get_ref<const std::string&>())) return unknown_name(n);
  // Stops at the first failure, and items removed before it stay removed. An empty list succeeds
  // without a store call.
  for (const auto& n : names)
    if (auto removed = store.remove(n.get_ref<const std::string&>(), stop); !removed)
      return fail(std::move(removed.error()));
  return nullptr;
}

TokenCommands token_commands(std::shared_ptr<TokenStore> store, std::chrono::milliseconds deadline) {
  // One worker for all three handlers puts their commands in a single queue. The handlers share
  // ownership of it and of the store.
  auto worker = std::make_shared<DeadlineWorker>(deadline);
  using Work = CommandResult (*)(TokenStore&, const nlohmann::json&, std::stop_token);
  auto off_ui_thread = [store, worker](Work work) -> CommandHandler {
    // args is only borrowed from the caller, so the posted work takes a copy.
    return [store, worker, work](const nlohmann::json& args, Reply reply) {
      // Answered once: by the store, or at the deadline when the store has not answered.
      struct Once {
        std::atomic<bool> done = false;
        Reply reply;
      };
      auto once = std::make_shared<Once>();
      once->reply = std::move(reply);
      worker->post(
          [store, work, args, once](std::stop_token stop) {
            auto result = work(*store, args, stop);
            // exchange returns the old value, so just the first of the two callbacks sees false
            // and replies. A result that comes after the deadline is dropped, which means a write
            // reported as timed out may still have taken effect.
            if (!once->done.exchange(true)) once->reply(std::move(result));
          },
          [once] {
            if (!once->done.exchange(true))
              once->reply(fail(Errc::unavailable, "Credential store did not answer in time"));
          });
    };
  };
  return {off_ui_thread(read_tokens), off_ui_thread(write_token), off_ui_thread(remove_tokens)};
}

}  // namespace qv
