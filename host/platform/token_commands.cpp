#include "token_store.hpp"

#include <algorithm>

namespace qv {
namespace {

TokenCommandResult fail(std::string error) { return {false, nullptr, std::move(error)}; }
TokenCommandResult done(nlohmann::json value = nullptr) { return {true, std::move(value), {}}; }

std::string unknown_name(const nlohmann::json& name) {
  return "Unknown token name: " +
         (name.is_string() ? name.get<std::string>()
                           : name.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

bool is_token_name(std::string_view name) {
  return std::find(kTokenNames.begin(), kTokenNames.end(), name) != kTokenNames.end();
}

TokenCommandResult read_tokens(TokenStore& store, const nlohmann::json&) {
  nlohmann::json out = nlohmann::json::object();
  for (std::string_view name : kTokenNames) {
    TokenRead r = store.read(name);
    if (!r.error.empty()) return fail(r.error);
    out[std::string(name)] = r.value ? nlohmann::json(*r.value) : nlohmann::json(nullptr);
  }
  return done(std::move(out));
}

TokenCommandResult write_token(TokenStore& store, const nlohmann::json& args) {
  if (!args.is_object() || !args.contains("name") || !args["name"].is_string() ||
      !args.contains("value") || !args["value"].is_string())
    return fail("write_token needs the string arguments name and value");
  const auto& name = args["name"].get_ref<const std::string&>();
  if (!is_token_name(name)) return fail(unknown_name(args["name"]));
  if (std::string err = store.write(name, args["value"].get_ref<const std::string&>()); !err.empty())
    return fail(err);
  return done();
}

TokenCommandResult remove_tokens(TokenStore& store, const nlohmann::json& args) {
  if (!args.is_object() || !args.contains("names") || !args["names"].is_array())
    return fail("remove_tokens needs the argument names, an array of token names");
  const auto& names = args["names"];
  for (const auto& n : names)
    if (!n.is_string() || !is_token_name(n.get_ref<const std::string&>())) return fail(unknown_name(n));
  for (const auto& n : names)
    if (std::string err = store.remove(n.get_ref<const std::string&>()); !err.empty()) return fail(err);
  return done();
}

}  // namespace qv
