// What the app tells the web engine through the environment stays out of the programs it starts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "linux/engine_environment.hpp"

// Checks that a variable the app sets for its own web engine is withheld from the programs it
// starts, while the same variable set by the user is passed on. The first test filters hand-made
// arrays; the second changes this process's real environment, so its steps depend on their order.
extern char** environ;

namespace qv {
namespace {

std::vector<std::string> texts(const std::vector<char*>& environment) {
  EXPECT_FALSE(environment.empty());
  EXPECT_EQ(environment.back(), nullptr);
  std::vector<std::string> out;
  // The null that ends the array is skipped, as no string can be built from it.
  for (char* entry : environment)
    if (entry) out.emplace_back(entry);
  return out;
}

bool has_entry(const std::vector<char*>& environment, std::string_view prefix) {
  for (const auto& entry : texts(environment))
    if (entry.starts_with(prefix)) return true;
  return false;
}

TEST(EngineEnvironment, LeavesOutExactlyTheNamedVariable) {
  // Only a and d are the name followed directly by "=", so those two go: b and c have extra
  // characters around the name, e has no "=", and f holds the name only inside its value.
  char a[] = "WEBKIT_DISABLE_COMPOSITING_MODE=1", b[] = "WEBKIT_DISABLE_COMPOSITING_MODE_X=1",
       c[] = "XWEBKIT_DISABLE_COMPOSITING_MODE=1",
       d[] = "WEBKIT_DISABLE_COMPOSITING_MODE=", e[] = "WEBKIT_DISABLE_COMPOSITING_MODE",
       f[] = "HOME=/home/a=WEBKIT_DISABLE_COMPOSITING_MODE=1";
  char* environment[] = {a, b, c, d, e, f, nullptr};
  EXPECT_EQ(texts(environment_without(environment, kEngineNoCompositingVariable)),
            (std::vector<std::string>{b, c, e, f}));
  char* empty[] = {nullptr};
  EXPECT_TRUE(texts(environment_without(empty, kEngineNoCompositingVariable)).empty());
}

// One test, in order: the switch is set once per process.
TEST(EngineEnvironment, ProgramsGetTheUsersOwnSwitchButNotTheAppsOwn) {
  const std::string name(kEngineNoCompositingVariable);
  ::setenv(name.c_str(), "yes", 1);
  // The user's value is kept and nothing is recorded as the app's own; this half needs that record
  // empty, so it runs before the half that fills it.
  set_engine_no_compositing();
  EXPECT_STREQ(std::getenv(name.c_str()), "yes");
  EXPECT_TRUE(engine_variables_set().empty());
  EXPECT_TRUE(has_entry(environment_for_programs(), name + "=yes"));

  ::unsetenv(name.c_str());
  set_engine_no_compositing();
  EXPECT_STREQ(std::getenv(name.c_str()), "1");
  EXPECT_EQ(engine_variables_set(), std::vector<std::string_view>{kEngineNoCompositingVariable});
  const auto programs = environment_for_programs();
  EXPECT_FALSE(has_entry(programs, name + "="));
  EXPECT_TRUE(has_entry(programs, "PATH="));
  ::unsetenv(name.c_str());
}

}  // namespace
}  // namespace qv
