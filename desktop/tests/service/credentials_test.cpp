// The token store on the Secret Service and its file fallback. The keyring tests run
// in a child of this test binary under their own session bus with an unlocked
// gnome-keyring, so the user's own keyring is never touched.
#include "service/credentials.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "app/context.hpp"
#include "app/lists.hpp"
#include "platform/system_credentials.hpp"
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
  expect_child_tests_pass(command, output, 2);
}

class SecretServiceSession : public ServiceFixture {
 protected:
  void SetUp() override {
    if (!in_keyring_session()) GTEST_SKIP() << "runs inside SecretService.KeyringSession";
  }
};

// The entry's text; "(failed)" when the store failed.
std::optional<std::string> entry(CredentialStore& store) {
  return store.read(IDENTIFIER, TOKEN_USER).value_or(std::optional<std::string>("(failed)"));
}

TEST_F(SecretServiceSession, StoresReadsAndRemovesAnEntry) {
  auto secret_service = system_credential_store();
  CredentialStore& store = *secret_service;
  EXPECT_EQ(entry(store), std::nullopt);
  ASSERT_TRUE(store.write(IDENTIFIER, TOKEN_USER, "tok_first"));
  ASSERT_TRUE(store.write(IDENTIFIER, TOKEN_USER, " tok_second "));
  EXPECT_EQ(entry(store), " tok_second ");
  EXPECT_EQ(secret_tool_lookup(), " tok_second ") << "one entry, replaced";
  ASSERT_TRUE(store.remove(IDENTIFIER, TOKEN_USER));
  EXPECT_EQ(entry(store), std::nullopt);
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
  EXPECT_FALSE(secret_tool_lookup());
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
  EXPECT_FALSE(store->read(IDENTIFIER, TOKEN_USER));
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
  EXPECT_FALSE(std::filesystem::exists(file));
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
  void TearDown() override {
    store->let_go();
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
// removes the entry once the keyring answers.
TEST_F(UnansweredKeyring, AnUnpairedStartRemovesWhatTheKeyringKeptOnceItAnswers) {
  store->entries["live.brelvano.connect/device-token"] = "tok_revoked";
  store->hang();
  start(0.01, store);
  EXPECT_FALSE(is_paired(*core));
  answer();
  EXPECT_EQ(store->token_entry(), std::nullopt);
}

TEST(TokenAtRest, AStoreThatAnswersInTimeIsAskedEveryTime) {
  auto inner = std::make_shared<MemoryCredentialStore>();
  auto store = time_limited(inner, std::chrono::seconds(5));
  ASSERT_TRUE(store->write(IDENTIFIER, TOKEN_USER, "tok"));
  EXPECT_EQ(store->read(IDENTIFIER, TOKEN_USER).value(), std::optional<std::string>("tok"));
  inner->failure = "the collection is locked";
  EXPECT_EQ(store->read(IDENTIFIER, TOKEN_USER).error(), "the collection is locked");
  inner->failure.reset();
  EXPECT_TRUE(store->remove(IDENTIFIER, TOKEN_USER));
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

TEST(TokenAtRest, TheFileComesFirstAndIsTrimmedAndAnEntryBesideItGoes) {
  TempDir dir;
  MemoryCredentialStore store;
  store.entries["live.brelvano.connect/device-token"] = " tok_entry ";
  EXPECT_EQ(load_device_token(store, dir.path()), " tok_entry ") << "without a file the entry is used as stored";
  store.entries["live.brelvano.connect/device-token"] = "";
  EXPECT_EQ(load_device_token(store, dir.path()), std::nullopt);
  // The file is written only when the store failed: an entry beside it is an older
  // token, or one the store took in after the program had given up on it.
  store.entries["live.brelvano.connect/device-token"] = "tok_older";
  write_file(dir / "device-token", "\n  tok_file \r\n");
  EXPECT_EQ(load_device_token(store, dir.path()), "tok_file");
  EXPECT_EQ(store.token_entry(), std::nullopt);
  write_file(dir / "device-token", " \n ");
  store.entries["live.brelvano.connect/device-token"] = "tok_entry";
  EXPECT_EQ(load_device_token(store, dir.path()), "tok_entry") << "a blank file is none";
  store.failure = "no bus";
  write_file(dir / "device-token", "tok_file");
  EXPECT_EQ(load_device_token(store, dir.path()), "tok_file");
}

// A keyring whose first write comes back only after the program gave up on it (a
// prompt for a new keyring password, answered late): once it answers, nothing of this
// device is left in it after "Verbindung trennen", and what it took in never hides
// the token of a newer pairing, whenever the late write lands.
enum class LateWrite { before_unpairing, after_unpairing, after_a_new_pairing };

class LateKeyring : public UnansweredKeyring, public ::testing::WithParamInterface<LateWrite> {
 protected:
  bool late(LateWrite when) { return GetParam() == when; }
};

TEST_P(LateKeyring, LeavesNoTokenAfterUnpairingAndNeverHidesANewerOne) {
  service.with_state([](ServiceState& state) { state.pairing_codes.push_back("K3MX-7PQR"); });
  start(0.01, store);  // the 10 s limit is 0.1 s
  store->hang();
  ASSERT_TRUE(await(pair_device(core, "R2WT-9FJA")));
  std::string first = service.tokens().at(0);
  auto file = dir / "data" / "device-token";
  EXPECT_EQ(read_file(file), first);
  if (late(LateWrite::before_unpairing)) {
    answer();
    EXPECT_EQ(store->token_entry(), std::nullopt) << "the file holds the token, the late entry goes";
  }

  forget_pairing(*core);
  if (late(LateWrite::after_unpairing)) answer();
  if (!late(LateWrite::after_a_new_pairing)) {
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(store->token_entry(), std::nullopt) << "no token of this device is left in the keyring";
  }

  ASSERT_TRUE(await(pair_device(core, "K3MX-7PQR")));
  std::string second = service.tokens().at(1);
  if (late(LateWrite::after_a_new_pairing)) answer();
  EXPECT_NE(store->token_entry(), first);

  auto again = create_core({test->app, test->runtime, store, test->app->clock()}, dir / "data");
  EXPECT_EQ(device_token(*again), second);
  EXPECT_TRUE(is_paired(*again));
  forget_pairing(*again);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(store->token_entry(), std::nullopt);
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

}  // namespace
}  // namespace brelvano::testing
