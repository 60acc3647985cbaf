// The Linux credential store against a real gnome-keyring (run by with_keyring.sh) whose
// unlock prompt appears on a private display (with_display.sh) and is answered with xdotool.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <libsecret/secret.h>

#include "token_store.hpp"

namespace qv {
namespace {

using namespace std::chrono_literals;

constexpr const char* kLoginCollection = "/org/freedesktop/secrets/collection/login";
const TokenStoreOwner kTestOwner{"QuorVista", "identity.test", false};

// An item as builds before items carried their service stored it: "item" alone.
void store_unmarked(const char* name, const char* value) {
  static const SecretSchema old_schema = {
      "com.brinework.quorvista.Token", SECRET_SCHEMA_NONE, {{"item", SECRET_SCHEMA_ATTRIBUTE_STRING}}};
  GError* error = nullptr;
  secret_password_store_sync(&old_schema, SECRET_COLLECTION_DEFAULT, "QuorVista old item", value, nullptr,
                             &error, "item", name, nullptr);
  ASSERT_EQ(error, nullptr) << error->message;
}

// Every program the test runs has a deadline: a hung xdotool or gdbus fails the test instead of
// holding it until the whole binary is killed.
constexpr const char* kToolDeadline = "timeout -k 5 20 ";

std::string output_of(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen((kToolDeadline + cmd).c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

void secrets_call(const std::string& object, const std::string& method, const std::string& args = "") {
  std::string cmd = std::string(kToolDeadline) +
                    "gdbus call --session --dest org.freedesktop.secrets --object-path " + object +
                    " --method org.freedesktop.Secret." + method + " " + args + " >/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

void lock_keyring() {
  secrets_call("/org/freedesktop/secrets", "Service.Lock", std::string("\"['") + kLoginCollection + "']\"");
}

// The keyring's prompts (gcr-prompter) on the test display.
const char* visible_prompt = "xdotool search --onlyvisible --class gcr-prompter 2>/dev/null | head -1";

// How long each step of answering a prompt may take: the prompt to show, the focus to move to
// it, the prompt to go once answered. The binary's time budget (TIMEOUT in CMakeLists.txt) covers
// its five prompts with every step at its deadline.
constexpr auto kPromptStep = 20s;

// Waits until `done` holds, at most `limit`; answers whether it did.
template <class F>
bool wait_until(F done, std::chrono::seconds limit) {
  for (auto deadline = std::chrono::steady_clock::now() + limit;; std::this_thread::sleep_for(100ms)) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
  }
}

int run(const std::string& cmd) { return std::system((kToolDeadline + cmd + " 2>/dev/null").c_str()); }

// Waits for a prompt of the keyring and answers it: each of `fields` typed into the next
// password field, then Return; Escape (dismissed) when there are none. Returns once the
// prompt has gone. Keys go through XTEST to the focused window (GTK ignores keys sent to a
// window directly), so nothing is typed before the prompt has the focus. A prompt still there
// after its answer (a keystroke lost) is dismissed with Escape and the test fails, so that the
// call waiting on it ends instead of hanging.
void answer_prompt_steps(const std::vector<std::string>& fields) {
  std::string window;
  ASSERT_TRUE(wait_until([&] { return !(window = output_of(visible_prompt)).empty(); }, kPromptStep))
      << "no keyring prompt appeared";
  ASSERT_TRUE(wait_until(
      [&] {
        run("xdotool windowfocus --sync " + window);
        return output_of("xdotool getwindowfocus") == window;
      },
      kPromptStep))
      << "the keyring prompt did not take the focus";
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) ASSERT_EQ(run("xdotool key Tab"), 0);
    ASSERT_EQ(run("xdotool type --delay 20 '" + fields[i] + "'"), 0);
  }
  ASSERT_EQ(run(fields.empty() ? "xdotool key Escape" : "xdotool key Return"), 0);
  if (!wait_until([&] { return output_of(visible_prompt) != window; }, kPromptStep)) {
    if (output_of("xdotool getwindowfocus") == window) run("xdotool key Escape");
    FAIL() << "the keyring prompt stayed after its answer";
  }
}

// answer_prompt_steps, and on a failure no prompt left behind: Escape when it has the focus, else
// its program is ended. Either way the keyring call waiting on it returns (with an error).
void answer_prompt(const std::vector<std::string>& fields) {
  const bool failed_before = ::testing::Test::HasFatalFailure();
  answer_prompt_steps(fields);
  if (failed_before || !::testing::Test::HasFatalFailure()) return;
  const std::string window = output_of(visible_prompt);
  if (window.empty()) return;
  if (output_of("xdotool getwindowfocus") == window) run("xdotool key Escape");
  if (!wait_until([&] { return output_of(visible_prompt) != window; }, 5s))
    run("xdotool windowkill " + window);
}

// What the page would be told: "" when the call worked, else the error's message.
template <class T>
std::string error_of(const Result<T>& r) {
  return r ? "" : r.error().message;
}

TEST(SecretTokenStore, RoundTripReplaceRemove) {
  auto store = make_token_store(kTestOwner);
  EXPECT_EQ(store->read("twitch_access_token"), std::nullopt);
  EXPECT_EQ(error_of(store->read("twitch_access_token")), "");

  ASSERT_EQ(error_of(store->write("twitch_access_token", "access-1")), "");
  ASSERT_EQ(error_of(store->write("twitch_refresh_token", "refresh-1")), "");
  ASSERT_EQ(error_of(store->write("twitch_access_token", "access-2 \xc3\xa9")), "");
  EXPECT_EQ(store->read("twitch_access_token"), "access-2 \xc3\xa9");
  EXPECT_EQ(store->read("twitch_refresh_token"), "refresh-1");

  ASSERT_EQ(error_of(store->remove("twitch_access_token")), "");
  EXPECT_EQ(store->read("twitch_access_token"), std::nullopt);
  EXPECT_EQ(store->read("twitch_refresh_token"), "refresh-1");
  EXPECT_EQ(error_of(store->remove("twitch_access_token")), "") << "removing a missing item is no error";
}

TEST(SecretTokenStore, LockedKeyringAsksToBeUnlocked) {
  auto store = make_token_store(kTestOwner);
  ASSERT_EQ(error_of(store->write("twitch_refresh_token", "kept")), "");
  lock_keyring();

  // Dismissed: an error, never an empty answer that would read as "signed out".
  auto read = std::async(std::launch::async, [&] { return store->read("twitch_refresh_token"); });
  answer_prompt({});
  auto dismissed = read.get();
  EXPECT_EQ(error_of(dismissed), "Credential store is locked");
  auto write = std::async(std::launch::async, [&] { return store->write("twitch_access_token", "x"); });
  answer_prompt({});
  EXPECT_EQ(error_of(write.get()), "Credential store is locked");

  // Answered: the same call goes on with the unlocked keyring.
  read = std::async(std::launch::async, [&] { return store->read("twitch_refresh_token"); });
  answer_prompt({std::getenv("QV_KEYRING_PASSWORD")});
  auto answered = read.get();
  EXPECT_EQ(error_of(answered), "");
  EXPECT_EQ(answered, "kept");
  EXPECT_EQ(store->read("twitch_access_token"), std::nullopt) << "the dismissed write stored nothing";
  EXPECT_EQ(output_of(visible_prompt), "") << "an unlocked keyring asks nothing";
}

// The demo's store and the real service's side by side, with items an older build stored:
// after each step, what each of them reads of that token (nullopt: nothing). (An older build
// that writes after these would replace any item of that name: the keyring replaces items
// whose attributes include the written ones.)
TEST(SecretTokenStore, StoresOfTwoServicesNeverSeeOrRemoveEachOthersItems) {
  auto demo = make_token_store({"QuorVista", "127.0.0.1:17102", false});
  auto real = make_token_store({"QuorVista", "id.twitch.tv", true});
  using Reads = std::optional<std::string>;
  enum class Op { old_item, write, remove };
  struct Step {
    const char* what;
    TokenStore* store;
    Op op;
    const char* name;
    const char* value;
    Reads demo_reads, real_reads;
  };
  const Step steps[] = {
      {"an older build's item: the real build's", nullptr, Op::old_item, "twitch_refresh_token", "old",
       std::nullopt, "old"},
      {"the demo signs in beside it", demo.get(), Op::write, "twitch_refresh_token", "demo", "demo", "old"},
      {"the demo signs out", demo.get(), Op::remove, "twitch_refresh_token", nullptr, std::nullopt, "old"},
      {"the real build rotates the old token", real.get(), Op::write, "twitch_refresh_token", "new",
       std::nullopt, "new"},
      {"the demo signs in again", demo.get(), Op::write, "twitch_refresh_token", "demo", "demo", "new"},
      {"the real build signs out", real.get(), Op::remove, "twitch_refresh_token", nullptr, "demo",
       std::nullopt},
      {"an older build's access token", nullptr, Op::old_item, "twitch_access_token", "old-a", std::nullopt,
       "old-a"},
      {"the real build signs out: the old item goes too", real.get(), Op::remove, "twitch_access_token",
       nullptr, std::nullopt, std::nullopt},
  };
  for (const auto& step : steps) {
    switch (step.op) {
      case Op::old_item: store_unmarked(step.name, step.value); break;
      case Op::write: ASSERT_EQ(error_of(step.store->write(step.name, step.value)), "") << step.what; break;
      case Op::remove: ASSERT_EQ(error_of(step.store->remove(step.name)), "") << step.what; break;
    }
    auto d = demo->read(step.name);
    auto r = real->read(step.name);
    ASSERT_TRUE(d && r) << step.what;
    EXPECT_EQ(*d, step.demo_reads) << step.what;
    EXPECT_EQ(*r, step.real_reads) << step.what;
  }
  EXPECT_EQ(demo->read("twitch_refresh_token"), "demo") << "the demo's own item outlived it all";
  EXPECT_EQ(error_of(demo->remove("twitch_refresh_token")), "");
}

// Last: it deletes the keyring the other tests use.
TEST(SecretTokenStore, MissingDefaultKeyringIsCreatedByAWrite) {
  auto store = make_token_store(kTestOwner);
  secrets_call(kLoginCollection, "Collection.Delete");

  auto none = store->read("twitch_refresh_token");
  EXPECT_EQ(error_of(none), "");
  EXPECT_EQ(none, std::nullopt);
  EXPECT_EQ(error_of(store->remove("twitch_refresh_token")), "");

  // Dismissed: nothing is created and the write says why.
  auto write = std::async(std::launch::async, [&] { return store->write("twitch_refresh_token", "fresh"); });
  answer_prompt({});
  EXPECT_EQ(error_of(write.get()), "Credential store has no default keyring");

  // Answered with the new keyring's password (twice): created, the default, and written to.
  write = std::async(std::launch::async, [&] { return store->write("twitch_refresh_token", "fresh"); });
  answer_prompt({"new-password", "new-password"});
  ASSERT_EQ(error_of(write.get()), "");
  EXPECT_EQ(store->read("twitch_refresh_token"), "fresh");
  EXPECT_EQ(output_of("gdbus call --session --dest org.freedesktop.secrets --object-path "
                      "/org/freedesktop/secrets --method org.freedesktop.Secret.Service.ReadAlias default"),
            "(objectpath '/org/freedesktop/secrets/collection/Default_5fkeyring',)");
}

}  // namespace
}  // namespace qv

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") || !std::getenv("DISPLAY")) {
    std::fprintf(stderr, "run me through with_display.sh with_keyring.sh\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
