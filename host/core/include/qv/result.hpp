#pragma once
// The one shape of "this worked, here is the value, or this failed, here is why"
// across the host. The message is the text the page receives when the failure
// answers a bridge call, so it is written for the page and never reworded on the
// way; the code says what kind of failure it is, for callers that branch on it.
//
// tl::expected stands in for std::expected until the compilers the host is built
// with ship <expected> (libstdc++ 12 does not); it has the same interface.
#include <array>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>
#include <tl/expected.hpp>

namespace qv {

enum class Errc {
  invalid_argument,  // the caller's input is malformed
  not_allowed,       // refused by a rule (grants, origin, ownership)
  not_found,         // no such command, file or item
  unavailable,       // a store or service could not answer
  system,            // an operating-system call failed
  failed,            // anything else: the operation itself went wrong
};

// Every code, in the order above: the bridge's description of the commands (host/commands.json)
// lists the same names, which is how the page receives them.
inline constexpr std::array kErrorCodes = {Errc::invalid_argument, Errc::not_allowed, Errc::not_found,
                                           Errc::unavailable,      Errc::system,      Errc::failed};

constexpr std::string_view to_string(Errc code) {
  switch (code) {
    case Errc::invalid_argument: return "invalid_argument";
    case Errc::not_allowed: return "not_allowed";
    case Errc::not_found: return "not_found";
    case Errc::unavailable: return "unavailable";
    case Errc::system: return "system";
    case Errc::failed: return "failed";
  }
  return "failed";
}

struct Error {
  Errc code = Errc::failed;
  std::string message;

  bool operator==(const Error&) const = default;
};

template <class T = void>
using Result = tl::expected<T, Error>;

// `return fail(Errc::not_found, "...");` from a function returning any Result.
inline tl::unexpected<Error> fail(Errc code, std::string message) {
  return tl::unexpected<Error>(Error{code, std::move(message)});
}
inline tl::unexpected<Error> fail(Error error) { return tl::unexpected<Error>(std::move(error)); }

// What a bridge command answers: a JSON value for the page's promise, or an error.
using CommandResult = Result<nlohmann::json>;

}  // namespace qv
