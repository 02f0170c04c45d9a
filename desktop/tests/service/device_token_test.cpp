// The token store on the Secret Service and its file fallback. The keyring tests run
// in a child of this test binary under their own session bus with an unlocked
// gnome-keyring, so the user's own keyring is never touched.
#include "service/device_token.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gio/gio.h>

#include "app/context.hpp"
#include "app/lists.hpp"
#include "app/snapshot.hpp"
#include "commands/command_call.hpp"
#include "platform/system_credentials.hpp"
#include "service/limited_keyring.hpp"
#include "service/pairing.hpp"
#include "service_fixture.hpp"

namespace brelvano::testing {
namespace {

constexpr const char* SESSION_MARK = "BRELVANO_KEYRING_SESSION";

bool in_keyring_session() { return std::getenv(SESSION_MARK) != nullptr; }

// What `secret-tool lookup` prints for the device token's entry; none when it fails.
std::optional<std::string> secret_tool_lookup() {
  FILE* pipe = ::popen("secret-tool lookup service live.brelvano.connect user device-token 2>/dev/null", "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char block[256];
  while (std::size_t got = std::fread(block, 1, sizeof block, pipe)) out.append(block, got);
  int status = ::pclose(pipe);
  if (status != 0) return std::nullopt;
  return out;
}

std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs tests of this binary in a child through a shell command whose output goes to
// `output`; `count` of them must pass.
void expect_child_tests_pass(const std::string& command, const std::filesystem::path& output, int count) {
  int status = std::system(command.c_str());
  std::string text = read_file(output);
  EXPECT_EQ(status, 0) << text;
  EXPECT_NE(text.find(fmt::format("[  PASSED  ] {} test", count)), std::string::npos) << text;
}

std::string this_binary() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

bool active_at_service(TestService& service, const std::string& token) {
  return service.with_state([&](ServiceState& state) { return state.device(token) != nullptr; });
}

// One settling of what rests, as the program's minute does it.
void settle(const std::shared_ptr<Core>& core, Unlock unlock = Unlock::leave_locked) {
  run_task(*core->runtime, settle_device_tokens(core, unlock));
}

TEST(SecretService, KeyringSession) {
  if (in_keyring_session()) GTEST_SKIP() << "this is the keyring session itself";
  TempDir session(TempPlace::short_path);  // the keyring's socket goes into its runtime folder
  for (auto folder : {"home", "data", "runtime"}) std::filesystem::create_directories(session / folder);
  std::filesystem::permissions(session / "runtime", std::filesystem::perms::owner_all);
  std::string output = (session / "output.txt").string();
  // The keyring is created and unlocked with a password given on stdin.
  std::string inner = fmt::format(
      "printf keyring-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null && "
      "exec {} --gtest_filter='SecretServiceSession.*'",
      shell_quoted(this_binary()));
  std::string command = fmt::format(
      "env -u DISPLAY -u WAYLAND_DISPLAY HOME={} XDG_DATA_HOME={} XDG_RUNTIME_DIR={} {}=1 "
      "dbus-run-session -- sh -c {} >{} 2>&1",
      shell_quoted((session / "home").string()), shell_quoted((session / "data").string()),
      shell_quoted((session / "runtime").string()), SESSION_MARK, shell_quoted(inner), shell_quoted(output));
  expect_child_tests_pass(command, output, 4);
}

// The session's keyring is locked as a screen lock or a timeout locks it; unlocking it
// with its password stands for the user unlocking it in another program. Without a
// display, an unlock window cannot open: the program's own calls meet a keyring whose
// window was cancelled.
void lock_keyring() {
  ASSERT_EQ(std::system("gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
                        "--method org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/aliases/default']\" "
                        ">/dev/null"),
            0);
}

void unlock_keyring() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  ASSERT_TRUE(bus) << error->message;
  auto call = [&](const char* interface, const char* method, GVariant* arguments) {
    return g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", interface, method,
                                       arguments, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  };
  // The password travels in a plain session of this connection.
  GVariant* opened = call("org.freedesktop.Secret.Service", "OpenSession",
                          g_variant_new("(sv)", "plain", g_variant_new_string("")));
  ASSERT_TRUE(opened) << error->message;
  GVariant* output = nullptr;
  const char* session = nullptr;
  g_variant_get(opened, "(v&o)", &output, &session);
  const std::string password = "keyring-password";
  GVariant* secret = g_variant_new(
      "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1), "text/plain");
  GVariant* unlocked = call("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
                            g_variant_new("(o@(oayays))", "/org/freedesktop/secrets/collection/login", secret));
  EXPECT_TRUE(unlocked) << (error ? error->message : "");
  if (unlocked) g_variant_unref(unlocked);
  if (error) g_error_free(error);
  g_variant_unref(output);
  g_variant_unref(opened);
  g_object_unref(bus);
}

class SecretServiceSession : public ServiceFixture {
 protected:
  void SetUp() override {
    if (!in_keyring_session()) GTEST_SKIP() << "runs inside SecretService.KeyringSession";
  }
  // The tests share the keyring: one that failed while it was locked leaves it open.
  void TearDown() override {
    if (in_keyring_session()) unlock_keyring();
    ServiceFixture::TearDown();
  }
};

// The entry's text; the error's text when the store failed.
std::optional<std::string> entry(CredentialStore& store, Unlock unlock = Unlock::ask) {
  auto read = store.read(IDENTIFIER, TOKEN_USER, unlock);
  return read ? *read : std::optional<std::string>(read.error());
}

TEST_F(SecretServiceSession, StoresReadsAndRemovesAnEntry) {
  auto secret_service = system_credential_store();
  CredentialStore& store = *secret_service;
  EXPECT_EQ(entry(store), std::nullopt);
  ASSERT_TRUE(store.write(IDENTIFIER, TOKEN_USER, "tok_first", Unlock::ask));
  ASSERT_TRUE(store.write(IDENTIFIER, TOKEN_USER, " tok_second ", Unlock::ask));
  EXPECT_EQ(entry(store), " tok_second ");
  EXPECT_EQ(secret_tool_lookup(), " tok_second ") << "one entry, replaced";
  ASSERT_TRUE(store.remove(IDENTIFIER, TOKEN_USER, Unlock::ask));
  EXPECT_EQ(entry(store), std::nullopt);
  EXPECT_FALSE(secret_tool_lookup());
}

// A locked entry is neither an empty keyring nor one that was cleared.
TEST_F(SecretServiceSession, ALockedEntryIsReportedAndKeptUntilUnlocked) {
  auto secret_service = system_credential_store();
  CredentialStore& store = *secret_service;
  ASSERT_TRUE(store.write(IDENTIFIER, TOKEN_USER, "tok_locked", Unlock::ask));
  lock_keyring();
  for (Unlock unlock : {Unlock::ask, Unlock::leave_locked}) {
    EXPECT_EQ(entry(store, unlock), CREDENTIALS_LOCKED);
    auto removed = store.remove(IDENTIFIER, TOKEN_USER, unlock);
    EXPECT_EQ(removed ? std::string("removed") : removed.error(), CREDENTIALS_LOCKED);
  }
  unlock_keyring();
  EXPECT_EQ(entry(store, Unlock::leave_locked), "tok_locked") << "the entry outlived the removals";
  EXPECT_TRUE(store.remove(IDENTIFIER, TOKEN_USER, Unlock::leave_locked));
  EXPECT_FALSE(secret_tool_lookup());
}

TEST_F(SecretServiceSession, APairingKeepsItsTokenInTheKeyring) {
  auto store = system_credential_store();
  start(1.0, store);
  write_file(dir / "data" / "device-token", "tok_from_before");
  secrets.push_back("tok_from_before");
  auto paired = await(pair_device(core, "R2WT-9FJA"));
  ASSERT_TRUE(paired) << paired.error();
  std::string token = service.tokens().at(0);
  EXPECT_EQ(secret_tool_lookup(), token);
  EXPECT_FALSE(std::filesystem::exists(dir / "data" / "device-token"));

  auto again = create_core({test->app, test->runtime, store, std::make_shared<Clock>()}, dir / "data");
  EXPECT_TRUE(is_paired(*again));
  EXPECT_EQ(device_token(*again), token);

  forget_pairing(*again);
  settle(again, Unlock::ask);
  EXPECT_TRUE(eventually([] { return !secret_tool_lookup(); }));
}

// The keyring locked while the program runs: the pairing's token waits in the file, the
// unpairing's removal stays owed, and both are done once the keyring is unlocked, the
// token moved at the next start, the removal by the program's next try.
TEST_F(SecretServiceSession, ALockedKeyringGetsTheTokenAndLosesItOnceUnlocked) {
  auto store = system_credential_store();
  start(1.0, store);
  lock_keyring();
  ASSERT_TRUE(await(pair_device(core, "R2WT-9FJA")));
  std::string token = service.tokens().at(0);
  auto file = dir / "data" / "device-token";
  EXPECT_EQ(read_file(file), token);
  EXPECT_FALSE(secret_tool_lookup());

  unlock_keyring();
  test.reset();
  auto again = create_core({std::make_shared<FakeApp>(), std::make_shared<Runtime>(1, 1), store}, dir / "data");
  EXPECT_EQ(device_token(*again), token);
  EXPECT_EQ(secret_tool_lookup(), token) << "the token rests in the keyring";
  EXPECT_FALSE(std::filesystem::exists(file));

  lock_keyring();
  forget_pairing(*again);
  settle(again, Unlock::ask);
  EXPECT_TRUE(eventually([&] {
    return log.text().find("entry not removed, the keyring is locked: live.brelvano.connect device-token; it is "
                           "removed once the keyring is unlocked, or by hand as the removal checklist says") !=
           std::string::npos;
  })) << log.text();
  EXPECT_EQ(log.text().find("entry removed"), std::string::npos) << log.text();
  settle(again);
  EXPECT_EQ(entry(*store, Unlock::leave_locked), CREDENTIALS_LOCKED) << "kept while the keyring stays locked";

  unlock_keyring();
  settle(again);
  EXPECT_FALSE(secret_tool_lookup());
  EXPECT_NE(log.text().find("entry removed once the keyring was unlocked: live.brelvano.connect device-token"),
            std::string::npos);
}

// Without a session bus the Secret Service cannot be reached at all.
class NoSessionBus : public ServiceFixture {
 protected:
  ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/brelvano-test-bus"};
  ScopedEnv display{"DISPLAY", std::nullopt};
};

TEST_F(NoSessionBus, TheTokenGoesToThePrivateFile) {
  if (in_keyring_session()) GTEST_SKIP();
  auto store = system_credential_store();
  EXPECT_FALSE(store->read(IDENTIFIER, TOKEN_USER, Unlock::ask));
  start(1.0, store);
  auto paired = await(pair_device(core, " r2wt 9fja "));
  ASSERT_TRUE(paired) << paired.error();
  std::string token = service.tokens().at(0);
  auto file = dir / "data" / "device-token";
  EXPECT_EQ(read_file(file), token);
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);
  struct stat folder {};
  ASSERT_EQ(::stat((dir / "data").c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700);
  EXPECT_NE(log.text().find("[brelvano_connect_lib::credentials][WARN] Secret Service unavailable ("), std::string::npos);

  auto again = create_core({test->app, test->runtime, store, std::make_shared<Clock>()}, dir / "data");
  EXPECT_TRUE(is_paired(*again));
  forget_pairing(*again);
  settle(again, Unlock::ask);
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(file); }));
}

// A keyring that never answers (an unlock prompt nobody answers): every call has its
// time limit, the first one that runs out makes the store unavailable, and the token
// lives in the private file.
class UnansweredKeyring : public ServiceFixture {
 protected:
  std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
  // Lets the store answer and waits until what it owed is settled.
  void answer() {
    store->let_go();
    ASSERT_TRUE(eventually([&] { return log.text().find("the Secret Service answers again") != std::string::npos; }))
        << log.text();
  }
  // Every call that ran out of time came back.
  bool late_calls_back() {
    return eventually([&] {
      std::string text = log.text();
      return occurrences(text, "did not answer in time, ") == occurrences(text, "answers again");
    });
  }
  // A late call that comes back tells the Core in tasks of their own: they end before
  // the Core goes, or they would keep it and its runtime for good.
  void TearDown() override {
    store->let_go();
    store->type_password();
    EXPECT_TRUE(late_calls_back());
    EXPECT_TRUE(eventually([&] { return !core || core.use_count() <= 2; }));
    ServiceFixture::TearDown();
  }
};

constexpr std::string_view LATE_WARNING =
    "[brelvano_connect_lib::credentials][WARN] the Secret Service did not answer in time, the token file is used until "
    "it answers";

TEST_F(UnansweredKeyring, PairingWithinTheLimitKeepsTheTokenInThePrivateFile) {
  start(0.01, store);  // the 10 s limit is 0.1 s
  store->hang();
  std::size_t calls_before = store->calls();
  auto started = std::chrono::steady_clock::now();
  auto paired = await(pair_device(core, "R2WT-9FJA"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  ASSERT_TRUE(paired) << paired.error();
  std::string token = service.tokens().at(0);
  auto file = dir / "data" / "device-token";
  EXPECT_EQ(read_file(file), token);
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);
  EXPECT_EQ(store->calls() - calls_before, 1u) << "after the first call ran out, the store is not asked again";
  std::string text = log.text();
  EXPECT_NE(text.find(LATE_WARNING), std::string::npos) << text;
  EXPECT_NE(text.find("Secret Service unavailable (the Secret Service did not answer in time), token kept in the app "
                      "data folder"),
            std::string::npos)
      << text;
  EXPECT_TRUE(is_paired(*core));

  // The next start looks the token up within the limit as well and finds the file.
  started = std::chrono::steady_clock::now();
  auto again = create_core({test->app, test->runtime, store, test->app->clock()}, dir / "data");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(device_token(*again), token);
  EXPECT_TRUE(is_paired(*again));
}

// The program ended before the keyring answered its removal: the next start, unpaired,
// has the token revoked and removes the entry once the keyring answers.
TEST_F(UnansweredKeyring, AnUnpairedStartRevokesAndRemovesWhatTheKeyringKeptOnceItAnswers) {
  std::string kept = service.issue_token();
  store->entries["live.brelvano.connect/device-token"] = kept;
  store->hang();
  start(0.01, store);
  EXPECT_FALSE(is_paired(*core));
  answer();
  EXPECT_TRUE(eventually([&] { return store->token_entry() == std::nullopt; }));
  EXPECT_FALSE(active_at_service(service, kept));
}

TEST(TokenAtRest, AStoreThatAnswersInTimeIsAskedEveryTime) {
  auto inner = std::make_shared<MemoryCredentialStore>();
  auto store = time_limited(inner, std::chrono::seconds(5));
  ASSERT_TRUE(store->write(IDENTIFIER, TOKEN_USER, "tok", Unlock::ask));
  EXPECT_EQ(store->read(IDENTIFIER, TOKEN_USER, Unlock::ask).value(), std::optional<std::string>("tok"));
  inner->failure = "no such secret collection";
  EXPECT_EQ(store->read(IDENTIFIER, TOKEN_USER, Unlock::ask).error(), "no such secret collection");
  inner->failure.reset();
  EXPECT_TRUE(store->remove(IDENTIFIER, TOKEN_USER, Unlock::ask));
  EXPECT_EQ(inner->calls(), 4u) << "a failure that is an answer leaves the store usable";
  EXPECT_TRUE(inner->entries.empty());
}

// The Secret Service behind a session bus that accepts the connection and then never
// says a word, as the library's own start of a bus that hangs: the real store with its
// time limit. Runs in a child of this test binary, since the stuck connection would
// hold every later use of the session bus in this process.
constexpr const char* SILENT_BUS_MARK = "BRELVANO_SILENT_BUS";

TEST(SecretService, SilentSessionBus) {
  if (std::getenv(SILENT_BUS_MARK)) GTEST_SKIP() << "this is the silent bus session itself";
  TempDir session(TempPlace::short_path);
  std::string socket_path = (session / "bus").string();
  sockaddr_un address = unix_socket_address(socket_path);
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 16), 0);  // connections wait in the backlog, never answered

  std::string output = (session / "output.txt").string();
  // A bound on the child, so that a store without a time limit fails instead of hanging.
  std::string command = fmt::format(
      "env -u DISPLAY -u WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS=unix:path={} {}=1 timeout 120 {} "
      "--gtest_filter='SilentBusSession.*' >{} 2>&1",
      shell_quoted(socket_path), SILENT_BUS_MARK, shell_quoted(this_binary()), shell_quoted(output));
  expect_child_tests_pass(command, output, 1);
  ::close(listener);
}

class SilentBusSession : public ServiceFixture {
 protected:
  void SetUp() override {
    if (!std::getenv(SILENT_BUS_MARK)) GTEST_SKIP() << "runs inside SecretService.SilentSessionBus";
  }
};

TEST_F(SilentBusSession, PairsWithinTheTimeLimitAndKeepsTheTokenInThePrivateFile) {
  auto started = std::chrono::steady_clock::now();
  start(0.05, system_credential_store());  // the 10 s limit is 0.5 s; the start looks the token up
  auto paired = await(pair_device(core, "R2WT-9FJA"));
  ASSERT_TRUE(paired) << paired.error();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  auto file = dir / "data" / "device-token";
  EXPECT_EQ(read_file(file), service.tokens().at(0));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);
  EXPECT_NE(log.text().find(LATE_WARNING), std::string::npos) << log.text();

  auto again = create_core({test->app, test->runtime, system_credential_store(), test->app->clock()}, dir / "data");
  EXPECT_TRUE(is_paired(*again));
}

// The file is written only while the keyring cannot take the token: it is newer than
// an entry beside it, goes into the keyring at the next start that can take it, and the
// older token is revoked, since no computer holds it any more. A locked keyring is not
// asked for its password by the start: the token waits in the file until the keyring
// is unlocked.
class TokenFileAtStart : public UnansweredKeyring, public ::testing::WithParamInterface<bool> {};

TEST_P(TokenFileAtStart, GoesIntoTheKeyringAndTheOlderEntryIsRevoked) {
  const bool keyring_locked = GetParam();
  std::string older = service.issue_token("older");
  std::string newer = service.issue_token("newer");
  std::filesystem::create_directories(dir / "data");
  write_file(dir / "data" / "settings.json", R"({"agency":{"name":"Reisebüro Sonnenschein"}})");
  write_file(dir / "data" / "device-token", "\n  " + newer + " \r\n");
  store->entries["live.brelvano.connect/device-token"] = older;
  if (keyring_locked) store->lock();
  start(1.0, store);
  EXPECT_EQ(device_token(*core), newer);
  auto active = [&](const std::string& token) {
    return service.with_state([&](ServiceState& state) { return state.device(token) != nullptr; });
  };
  if (keyring_locked) {
    EXPECT_EQ(read_file(dir / "data" / "device-token"), "\n  " + newer + " \r\n");
    EXPECT_EQ(store->token_entry(), older);
    // Unlocked by the user elsewhere: the next try reads the older token, revokes it,
    // and the newer one takes its place.
    store->unlock_elsewhere();
    settle(core);
  }
  EXPECT_TRUE(eventually([&] {
    return store->token_entry() == newer && !active(older) && !std::filesystem::exists(dir / "data" / "device-token");
  }));
  EXPECT_TRUE(active(newer));
  EXPECT_EQ(store->unlock_windows(), 0u) << "the start asks for no password";
}

INSTANTIATE_TEST_SUITE_P(Keyring, TokenFileAtStart, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "locked" : "open"; });

// A keyring whose first write comes back only after the program gave up on it (a
// prompt for a new keyring password, answered late): once it answers, it holds the
// token and the file is gone; nothing of this device is left in it after "Verbindung
// trennen", and what it took in never hides the token of a newer pairing, whenever the
// late write lands.
enum class LateWrite { before_unpairing, after_unpairing, after_a_new_pairing };

class LateKeyring : public UnansweredKeyring, public ::testing::WithParamInterface<LateWrite> {
 protected:
  bool late(LateWrite when) { return GetParam() == when; }
};

TEST_P(LateKeyring, LeavesNoTokenAfterUnpairingAndNeverHidesANewerOne) {
  service.with_state([](ServiceState& state) { state.pairing_codes.push_back("K3MX-7PQR"); });
  start(0.01, store);  // the 10 s limit is 0.1 s
  store->hang_writes();
  ASSERT_TRUE(await(pair_device(core, "R2WT-9FJA")));
  std::string first = service.tokens().at(0);
  auto file = dir / "data" / "device-token";
  EXPECT_EQ(read_file(file), first);
  if (late(LateWrite::before_unpairing)) {
    answer();
    EXPECT_TRUE(eventually([&] { return store->token_entry() == first && !std::filesystem::exists(file); }))
        << "the token goes from the file into the keyring";
  }

  ASSERT_TRUE(call(*test, "unpair").ok);
  if (late(LateWrite::after_unpairing)) answer();
  if (!late(LateWrite::after_a_new_pairing)) {
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(file) && store->token_entry() == std::nullopt; }))
        << "no token of this device is left";
  }

  ASSERT_TRUE(await(pair_device(core, "K3MX-7PQR")));
  std::string second = service.tokens().at(1);
  if (late(LateWrite::after_a_new_pairing)) answer();
  EXPECT_TRUE(eventually([&] { return store->token_entry() == second && !std::filesystem::exists(file); }));

  auto again = create_core({test->app, test->runtime, store, test->app->clock()}, dir / "data");
  EXPECT_EQ(device_token(*again), second);
  EXPECT_TRUE(is_paired(*again));
  forget_pairing(*again);
  settle(again, Unlock::ask);
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(file) && store->token_entry() == std::nullopt; }));
}

INSTANTIATE_TEST_SUITE_P(Keyring, LateKeyring,
                         ::testing::Values(LateWrite::before_unpairing, LateWrite::after_unpairing,
                                           LateWrite::after_a_new_pairing),
                         [](const auto& info) {
                           switch (info.param) {
                             case LateWrite::before_unpairing: return "before_unpairing";
                             case LateWrite::after_unpairing: return "after_unpairing";
                             default: return "after_a_new_pairing";
                           }
                         });


// A paired start whose keyring is locked and whose unlock window is answered only after
// the program stopped waiting: the token the keyring gives then pairs the computer as
// if it had come in time. When the computer was paired again meanwhile, the older
// device is revoked at the service and the newer token takes the keyring's entry.
class LateUnlock : public UnansweredKeyring, public ::testing::WithParamInterface<bool> {};

TEST_P(LateUnlock, TheTokenReadLateIsUsedOrRevokedWhenAPairingCameBetween) {
  const bool paired_meanwhile = GetParam();
  std::string first = service.issue_token();
  std::filesystem::create_directories(dir / "data");
  write_file(dir / "data" / "settings.json", R"({"agency":{"name":"Reisebüro Sonnenschein"},"onboarded":true})");
  store->entries["live.brelvano.connect/device-token"] = first;
  store->lock();
  start(0.01, store);  // the 10 s limit is 0.1 s: the unlock window is still open
  EXPECT_FALSE(is_paired(*core));
  EXPECT_EQ(store->unlock_windows(), 1u);
  std::string second;
  if (paired_meanwhile) {
    ASSERT_TRUE(await(pair_device(core, "R2WT-9FJA")));
    second = service.tokens().back();
  }
  test->app->clear_events();
  store->type_password();

  if (!paired_meanwhile) {
    ASSERT_TRUE(eventually([&] { return is_paired(*core); })) << log.text();
    EXPECT_EQ(device_token(*core), first);
    ASSERT_TRUE(service.wait_for_requests("GET", api("/status"), 1, std::chrono::seconds(20)));
    EXPECT_EQ(service.requests("GET", api("/status")).back().bearer(), first);
    EXPECT_TRUE(eventually([&] {
      auto states = test->app->payloads("state-changed");
      return !states.empty() && nlohmann::json::parse(states.back()).value("paired", false);
    })) << "the open window learns that the computer is paired";
    EXPECT_EQ(store->token_entry(), first);
    EXPECT_TRUE(active_at_service(service, first));
  } else {
    EXPECT_TRUE(eventually([&] {
      return !active_at_service(service, first) && store->token_entry() == second &&
             !std::filesystem::exists(dir / "data" / "device-token");
    })) << log.text();
    EXPECT_EQ(device_token(*core), second);
    EXPECT_TRUE(active_at_service(service, second));
  }
  EXPECT_EQ(store->unlock_windows(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Keyring, LateUnlock, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "paired_meanwhile" : "alone"; });

// "Verbindung trennen" with the keyring locked: the removal asks for its password. An
// unlock window cancelled, in time or late, leaves the entry owed and says so, never
// "removed"; the next tries do not ask again, and once the user unlocks the keyring
// elsewhere, the entry goes.
class LockedRemoval : public UnansweredKeyring, public ::testing::WithParamInterface<bool> {};

TEST_P(LockedRemoval, StaysOwedUntilTheKeyringIsUnlocked) {
  const bool cancelled_late = GetParam();
  start(cancelled_late ? 0.01 : 1.0, store);
  ASSERT_TRUE(await(pair_device(core, "R2WT-9FJA")));
  std::string token = service.tokens().at(0);
  ASSERT_EQ(store->token_entry(), token);
  store->lock();
  std::thread unpairing([&] { EXPECT_TRUE(call(*test, "unpair").ok); });
  ASSERT_TRUE(eventually([&] { return store->unlock_windows() == 1; }));
  if (cancelled_late) {
    ASSERT_TRUE(eventually([&] { return log.text().find("did not answer in time") != std::string::npos; }));
  }
  store->cancel_unlock();
  unpairing.join();
  if (cancelled_late) answer();

  EXPECT_TRUE(eventually([&] {
    return log.text().find("[WARN] entry not removed, the keyring is locked: live.brelvano.connect device-token; it "
                           "is removed once the keyring is unlocked, or by hand as the removal checklist says "
                           "(docs/install-and-removal.md)") != std::string::npos;
  })) << log.text();
  EXPECT_EQ(log.text().find("entry removed"), std::string::npos) << log.text();
  EXPECT_EQ(store->token_entry(), token);
  EXPECT_FALSE(std::filesystem::exists(dir / "data" / "device-token"));

  settle(core);
  EXPECT_EQ(store->token_entry(), token);
  EXPECT_EQ(store->unlock_windows(), 1u) << "a try that is owed does not ask for the password";
  store->unlock_elsewhere();
  settle(core);
  EXPECT_EQ(store->token_entry(), std::nullopt);
  EXPECT_NE(log.text().find("entry removed once the keyring was unlocked: live.brelvano.connect device-token"),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Keyring, LockedRemoval, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "cancelled_late" : "cancelled_in_time"; });

// Orderings of pairings, unpairings and starts against a keyring that locks, answers
// late or has its unlock window cancelled, and a service that issues a token per
// pairing. Whatever the order, at the end the service's active devices are exactly the
// token in use (none once unpaired), each token went to POST /unpair at most once, no
// false alarm is raised, and only the token in use rests.
enum class RestsIn { nowhere, keyring, file };

class TokenOrderings;
struct Ordering {
  const char* name;
  std::function<void(TokenOrderings&)> steps;
  bool paired_at_end;
  std::vector<int> unpairs;  // POST /unpair per token, in the order the service issued them
  RestsIn rests;
  std::vector<std::string_view> warnings;  // besides those of a keyring that answers late
};
void PrintTo(const Ordering& ordering, std::ostream* out) { *out << ordering.name; }

class TokenOrderings : public UnansweredKeyring, public ::testing::WithParamInterface<Ordering> {
 public:
  using ServiceFixture::await;
  using ServiceFixture::core;
  using ServiceFixture::dir;
  using ServiceFixture::test;
  using UnansweredKeyring::store;
  std::vector<std::string> codes{"R2WT-9FJA", "K3MX-7PQR", "P8LD-4ZNB"};
  std::size_t windows_answered = 0;

  // Waits for the next unlock window and answers it.
  void answer_window(bool password) {
    ASSERT_TRUE(eventually([&] { return store->unlock_windows() > windows_answered; })) << "no unlock window";
    windows_answered = store->unlock_windows();
    password ? store->type_password() : store->cancel_unlock();
    ASSERT_TRUE(late_calls_back());
  }
  // Until no task holds the Core any more (the fixture and the TestCore do).
  void settled() {
    ASSERT_TRUE(eventually([&] { return core.use_count() <= 2; }, std::chrono::seconds(10))) << log.text();
  }

  void pair(std::optional<bool> window_password = std::nullopt) {
    std::string code = codes.at(service.tokens().size());
    if (!window_password) {
      ASSERT_TRUE(await(pair_device(core, code))) << log.text();
    } else {
      std::thread pairing([&] { EXPECT_TRUE(await(pair_device(core, code))) << log.text(); });
      answer_window(*window_password);
      pairing.join();
    }
    settled();
  }
  // A start of the program; a locked keyring's window is left open for the step after.
  void restart(bool locked) {
    if (core) settled();
    if (locked) store->lock();
    windows_answered = store->unlock_windows();
    start(0.01, store);  // the 10 s limit is 0.1 s
  }
  void unpair(std::optional<bool> window_password = std::nullopt) {
    if (!window_password) {
      ASSERT_TRUE(call(*test, "unpair").ok);
    } else {
      std::thread unpairing([&] { EXPECT_TRUE(call(*test, "unpair").ok); });
      answer_window(*window_password);
      unpairing.join();
    }
    settled();
  }
  // The agency removes the device in Brelvano Online; the next request is refused.
  void revoked_by_agency() {
    std::string token = *device_token(*core);
    service.with_state([&](ServiceState& state) { state.device(token)->active = false; });
    on_token_rejected(*core, token);
  }
  std::string token(std::size_t issued) { return service.tokens().at(issued - 1); }
};

TEST_P(TokenOrderings, LeaveNoDeviceThatNoComputerHolds) {
  const Ordering& row = GetParam();
  service.with_state([&](ServiceState& state) { state.pairing_codes = codes; });
  start(0.01, store);
  row.steps(*this);
  settled();
  settle(core);

  auto in_use = device_token(*core);
  EXPECT_EQ(is_paired(*core), row.paired_at_end);
  EXPECT_EQ(in_use.has_value(), row.paired_at_end);
  std::set<std::string> active = service.with_state([](ServiceState& state) {
    std::set<std::string> tokens;
    for (const auto& device : state.devices)
      if (device.active) tokens.insert(device.token);
    return tokens;
  });
  EXPECT_EQ(active, in_use ? std::set<std::string>{*in_use} : std::set<std::string>{});

  auto tokens = service.tokens();
  ASSERT_EQ(tokens.size(), row.unpairs.size());
  auto unpairs = service.requests("POST", api("/unpair"));
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    EXPECT_EQ(std::count_if(unpairs.begin(), unpairs.end(), [&](const auto& r) { return r.bearer() == tokens[i]; }),
              row.unpairs[i])
        << "POST /unpair with token " << i + 1;
  }

  auto file = dir / "data" / "device-token";
  EXPECT_EQ(store->token_entry(), row.rests == RestsIn::keyring ? in_use : std::nullopt);
  EXPECT_EQ(std::filesystem::exists(file), row.rests == RestsIn::file);
  if (row.rests == RestsIn::file) {
    EXPECT_EQ(read_file(file), *in_use);
  }

  std::string text = log.text();
  for (auto warning : row.warnings) EXPECT_NE(text.find(warning), std::string::npos) << warning << "\n" << text;
  EXPECT_EQ(text.find("was not revoked at the service"), std::string::npos) << text;
  EXPECT_LE(occurrences(text, "entry removed"), text.find("entry not removed") == std::string::npos ? 0u : 1u) << text;
}

constexpr std::string_view KEPT_LOCKED = "entry not removed, the keyring is locked";

// Paired while the keyring was open (token 1 in the keyring), then a start whose unlock
// window was cancelled and a pairing whose window was cancelled (token 2 in the file).
void second_pairing_beside_a_locked_entry(TokenOrderings& t) {
  t.pair();
  t.restart(true);
  t.answer_window(false);
  t.pair(false);
}

const Ordering ORDERINGS[] = {
    {"RefusedTokenThenRemovalUnlocked",
     [](TokenOrderings& t) {
       second_pairing_beside_a_locked_entry(t);
       std::thread refused([&] { t.revoked_by_agency(); });
       t.answer_window(true);
       refused.join();
     },
     false, {1, 0}, RestsIn::nowhere, {}},
    {"UnpairedThenRemovalUnlocked",
     [](TokenOrderings& t) {
       second_pairing_beside_a_locked_entry(t);
       t.unpair(true);
     },
     false, {1, 1}, RestsIn::nowhere, {}},
    {"UnpairedStartThenRemovalUnlocked",
     [](TokenOrderings& t) {
       second_pairing_beside_a_locked_entry(t);
       t.settled();
       std::filesystem::remove(t.dir / "data" / "settings.json");
       t.restart(true);
       t.answer_window(true);
     },
     false, {1, 1}, RestsIn::nowhere, {}},
    {"KilledWhilePairingWaitsOnTheKeyring",
     [](TokenOrderings& t) {
       t.restart(true);
       // The keyring asks for its password while the pairing keeps its token; the
       // program is killed there: the next start finds the folder as it was then.
       auto data = t.dir / "data", killed = t.dir / "killed";
       std::thread pairing([&] { EXPECT_TRUE(t.await(pair_device(t.core, t.codes[0]))); });
       ASSERT_TRUE(eventually([&] { return t.store->unlock_windows() > t.windows_answered; }));
       std::filesystem::copy(data, killed, std::filesystem::copy_options::recursive);
       t.answer_window(false);
       pairing.join();
       t.settled();
       t.test.reset();
       t.core.reset();
       std::filesystem::remove_all(data);
       std::filesystem::rename(killed, data);
       t.restart(false);
     },
     false, {1}, RestsIn::nowhere, {}},
    {"UnlockedAfterAStartAndAPairingBothCancelled",
     [](TokenOrderings& t) {
       second_pairing_beside_a_locked_entry(t);
       t.store->unlock_elsewhere();
       settle(t.core);
     },
     true, {1, 0}, RestsIn::keyring, {}},
    {"UnpairedCancelledThenPairedAgainThenUnlocked",
     [](TokenOrderings& t) {
       t.pair();
       t.store->lock();
       t.unpair(false);
       t.pair(false);
       t.store->unlock_elsewhere();
       settle(t.core);
     },
     true, {1, 0}, RestsIn::keyring, {KEPT_LOCKED}},
    {"UnpairedWhileTheStartWaitsOnTheKeyring",
     [](TokenOrderings& t) {
       t.pair();
       t.restart(true);
       t.unpair();
       t.answer_window(true);
     },
     false, {1}, RestsIn::nowhere, {}},
    {"UnlockedLateAlone",
     [](TokenOrderings& t) {
       t.pair();
       t.restart(true);
       t.answer_window(true);
     },
     true, {0}, RestsIn::keyring, {}},
    {"UnlockedLateAfterANewPairing",
     [](TokenOrderings& t) {
       t.pair();
       t.restart(true);
       t.pair();
       t.answer_window(true);
     },
     true, {1, 0}, RestsIn::keyring, {}},
    {"RemovalCancelledThenUnlockedElsewhere",
     [](TokenOrderings& t) {
       t.pair();
       t.store->lock();
       t.unpair(false);
       t.store->unlock_elsewhere();
       settle(t.core);
     },
     false, {1}, RestsIn::nowhere, {KEPT_LOCKED}},
    {"PairedWhileTheKeyringIsCancelled",
     [](TokenOrderings& t) {
       t.store->lock();
       t.pair(false);
     },
     true, {0}, RestsIn::file, {}},
};

INSTANTIATE_TEST_SUITE_P(Keyring, TokenOrderings, ::testing::ValuesIn(ORDERINGS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brelvano::testing
