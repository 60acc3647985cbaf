// The Linux credential store against a real gnome-keyring (run by with_keyring.sh).
#include <gtest/gtest.h>

#include <cstdlib>

#include "token_store.hpp"

namespace qv {
namespace {

// The collection that is locked below; the test relies on the store keeping its items there.
constexpr const char* kLoginCollection = "/org/freedesktop/secrets/collection/login";

// Locks through a D-Bus call, but unlocks by replacing the daemon, so nobody has to answer a
// prompt. QV_KEYRING_PASSWORD must be set for that. The pause runs only if the daemon command
// succeeded, and gives the new daemon time to come up.
void set_keyring_locked(bool locked) {
  std::string cmd =
      locked ? std::string("gdbus call --session --dest org.freedesktop.secrets "
                           "--object-path /org/freedesktop/secrets "
                           "--method org.freedesktop.Secret.Service.Lock \"['") +
                   kLoginCollection + "']\" >/dev/null"
             // Unlocking asks for the password: a replacement daemon takes it on stdin.
             : "printf %s \"$QV_KEYRING_PASSWORD\" | gnome-keyring-daemon --replace --unlock "
               "--components=secrets >/dev/null 2>&1 && sleep 0.5";
  // A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

TEST(SecretTokenStore, RoundTripReplaceRemove) {
  auto store = make_token_store("QuorVista");
  EXPECT_EQ(store->read("twitch_access_token").value, std::nullopt);
  EXPECT_EQ(store->read("twitch_access_token").error, "");

  ASSERT_EQ(store->write("twitch_access_token", "access-1"), "");
  ASSERT_EQ(store->write("twitch_refresh_token", "refresh-1"), "");
  // The second write under a name must replace the first. The bytes c3 a9 are one UTF-8 character,
  // so this also checks that text beyond ASCII comes back unchanged.
  ASSERT_EQ(store->write("twitch_access_token", "access-2 \xc3\xa9"), "");
  EXPECT_EQ(store->read("twitch_access_token").value, "access-2 \xc3\xa9");
  EXPECT_EQ(store->read("twitch_refresh_token").value, "refresh-1");

  ASSERT_EQ(store->remove("twitch_access_token"), "");
  EXPECT_EQ(store->read("twitch_access_token").value, std::nullopt);
  EXPECT_EQ(store->read("twitch_refresh_token").value, "refresh-1");
  EXPECT_EQ(store->remove("twitch_access_token"), "") << "removing a missing item is no error";
}

TEST(SecretTokenStore, LockedKeyringIsAnErrorNotAnEmptyAnswer) {
  auto store = make_token_store("QuorVista");
  // The item has to be written before locking, so that a locked read which finds nothing cannot
  // pass for a correct one.
  ASSERT_EQ(store->write("twitch_refresh_token", "kept"), "");
  set_keyring_locked(true);
  TokenRead r = store->read("twitch_refresh_token");
  EXPECT_EQ(r.error, "Credential store is locked");
  EXPECT_EQ(r.value, std::nullopt);
  EXPECT_EQ(store->write("twitch_access_token", "x"), "Credential store is locked");
  EXPECT_EQ(store->remove("twitch_refresh_token"), "Credential store is locked");
  set_keyring_locked(false);
  // The item is still there after the refused remove and the change of daemon.
  EXPECT_EQ(store->read("twitch_refresh_token").value, "kept");
}

}  // namespace
}  // namespace qv

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Without a session bus address the run ends with a failure status before any test starts, so a
  // launch outside the script is not mistaken for a pass.
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    std::fprintf(stderr, "run me through with_keyring.sh\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
