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

#include "token_store.hpp"

namespace qv {
namespace {

using namespace std::chrono_literals;

constexpr const char* kLoginCollection = "/org/freedesktop/secrets/collection/login";

std::string output_of(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

void secrets_call(const std::string& object, const std::string& method, const std::string& args = "") {
  std::string cmd = "gdbus call --session --dest org.freedesktop.secrets --object-path " + object +
                    " --method org.freedesktop.Secret." + method + " " + args + " >/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

void lock_keyring() {
  secrets_call("/org/freedesktop/secrets", "Service.Lock", std::string("\"['") + kLoginCollection + "']\"");
}

// The keyring's prompts (gcr-prompter) on the test display.
const char* visible_prompt = "xdotool search --onlyvisible --class gcr-prompter 2>/dev/null | head -1";

// Waits for a prompt of the keyring and answers it: each of `fields` typed into the next
// password field, then Return; Escape (dismissed) when there are none. Returns once the
// prompt has gone.
void answer_prompt(const std::vector<std::string>& fields) {
  std::string window;
  for (auto deadline = std::chrono::steady_clock::now() + 60s; window.empty();
       std::this_thread::sleep_for(100ms)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no keyring prompt appeared";
    window = output_of(visible_prompt);
  }
  // Keys go through XTEST to the focused window: GTK ignores keys sent to a window directly.
  std::string keys = "xdotool windowfocus --sync " + window;
  for (size_t i = 0; i < fields.size(); ++i)
    keys += std::string(i ? " && xdotool key Tab" : "") + " && xdotool type --delay 20 '" + fields[i] + "'";
  keys += fields.empty() ? " && xdotool key Escape" : " && xdotool key Return";
  ASSERT_EQ(std::system(("(" + keys + ") 2>/dev/null").c_str()), 0) << keys;
  while (output_of(visible_prompt) == window) std::this_thread::sleep_for(100ms);
}

// What the page would be told: "" when the call worked, else the error's message.
template <class T>
std::string error_of(const Result<T>& r) {
  return r ? "" : r.error().message;
}

TEST(SecretTokenStore, RoundTripReplaceRemove) {
  auto store = make_token_store("QuorVista");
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
  auto store = make_token_store("QuorVista");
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

// Last: it deletes the keyring the other tests use.
TEST(SecretTokenStore, MissingDefaultKeyringIsCreatedByAWrite) {
  auto store = make_token_store("QuorVista");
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
