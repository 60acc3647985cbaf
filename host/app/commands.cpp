#include "commands.hpp"

#include "open_url_command.hpp"
#include "view_choices_command.hpp"

namespace qv {

CommandTable command_table(const CommandServices& services) {
  // The three token commands share one worker: a write and the read after it stay in order.
  auto tokens = token_commands(services.tokens, services.token_deadline);
  return {
      {"read_tokens", std::move(tokens.read_tokens)},
      {"write_token", std::move(tokens.write_token)},
      {"remove_tokens", std::move(tokens.remove_tokens)},
      // Sampled off the main thread: a sample can stall (on Linux it reads /proc and the
      // kernel's socket list). The running totals live in the source, across calls.
      {"get_all_network_stats", background_traffic_command(services.traffic)},
      {"show_view_choices", view_choices_command(services.show_view_choices)},
      {"plugin:opener|open_url", open_url_command(*services.grants)},
  };
}

}  // namespace qv
