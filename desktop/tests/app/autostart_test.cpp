/*
 * Tests switching automatic start on and off. A plain installation writes or removes a desktop
 * entry in the config folder's autostart directory; a packaged app switches the test package's
 * startup task instead and writes no entry. apply_setting must store and announce the setting only
 * after the change took, and align_autostart brings entry or task in line with the setting,
 * letting the setting give way where the task's state overrides it.
 */
#include "app/autostart.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/core.hpp"
#include "commands/settings.hpp"
#include "platform/desktop_entries.hpp"
#include "support/test_support.hpp"

namespace brelvano {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The refusal apply_setting gives when the change itself failed.
constexpr std::string_view NOT_CHANGED = "Der automatische Start konnte nicht geändert werden.";

// A core in a temporary home; its config folder holds the autostart entry.
struct AutostartHome {
  // XDG_CONFIG_HOME points into the temporary folder, so every entry lands there; the core's data
  // folder holds settings.json, and its clock runs at 0.01 of real time.
  testing::TempDir dir;
  testing::ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").string()};
  testing::LogCapture log;
  testing::TestCore test{dir / "data", 0.01};
  Core& core = *test.core;

  fs::path entry() const { return dir / "config" / "autostart" / "live.brelvano.connect.desktop"; }
  // The setting as the store holds it now.
  bool setting() { return core.state.with([](StoreState& s) { return s.settings.autostart; }); }
  void set(bool on) {
    core.state.with([on](StoreState& s) { s.settings.autostart = on; });
  }
  // Looks for the literal text in the saved settings, so it relies on the way that file is
  // written.
  bool saved_setting() { return testing::read_file(dir / "data" / "settings.json").find("\"autostart\": true") != std::string::npos; }
};

// A path with blanks is quoted in Exec, the autostart argument follows it, and the written entry
// itself reads as enabled.
TEST(AutostartEntry, NamesThisProgramWithTheAutostartArgument) {
  auto text = autostart_entry("/opt/Brelvano Voravez/brelvano-connect");
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\nExec=\"/opt/Brelvano Voravez/brelvano-connect\" --autostart\n"), std::string::npos) << *text;
  EXPECT_TRUE(text->starts_with("[Desktop Entry]\nType=Application\nName=Brelvano Voravez\n"));
  auto enabled = autostart_entry_enabled(*text);
  ASSERT_TRUE(enabled);
  EXPECT_TRUE(*enabled);
}

// Without an entry the answer is off; switching off removes the file and may be repeated; an entry
// turned off through either key reads as off.
TEST(AutostartEntry, OnOffAndTheQuestion) {
  AutostartHome home;
  auto off = autostart_entry_on();
  ASSERT_TRUE(off);
  EXPECT_FALSE(*off);
  ensure_autostart_folder();
  ASSERT_TRUE(switch_autostart_entry_on("/opt/app"));
  EXPECT_TRUE(*autostart_entry_on());
  ASSERT_TRUE(switch_autostart_entry_off());
  EXPECT_FALSE(fs::exists(home.entry()));
  EXPECT_TRUE(switch_autostart_entry_off()) << "switching off twice is no failure";

  // The user switched it off in the session's settings.
  testing::write_file(home.entry(), "[Desktop Entry]\nExec=/opt/app --autostart\nX-GNOME-Autostart-enabled=false\n");
  EXPECT_FALSE(*autostart_entry_on());
  testing::write_file(home.entry(), "[Desktop Entry]\nExec=/opt/app --autostart\nHidden=true\n");
  EXPECT_FALSE(*autostart_entry_on());
}

// The entry names the running program; the setting is held, saved and announced with a
// state-changed event, and switching off undoes all of it.
TEST(ApplySetting, AutostartMakesTheEntryAppearAndDisappear) {
  AutostartHome home;
  ASSERT_TRUE(apply_setting(home.core, "autostart", true));
  ASSERT_TRUE(fs::exists(home.entry()));
  auto program = running_executable();
  ASSERT_TRUE(program);
  EXPECT_NE(testing::read_file(home.entry()).find("Exec=\"" + program->string() + "\" --autostart"), std::string::npos);
  EXPECT_TRUE(home.setting());
  EXPECT_TRUE(home.saved_setting());
  EXPECT_FALSE(home.test.app->payloads("state-changed").empty());

  ASSERT_TRUE(apply_setting(home.core, "autostart", false));
  EXPECT_FALSE(fs::exists(home.entry()));
  EXPECT_FALSE(home.setting());
  EXPECT_FALSE(home.saved_setting());
}

TEST(ApplySetting, AutostartIsStoredOnlyAfterTheEntryChanged) {
  AutostartHome home;
  // The autostart folder cannot be made: a file stands in its place.
  testing::write_file(home.dir / "config" / "autostart", "in the way");
  home.test.app->clear_events();
  // The events were cleared just before, so any state-changed event would come from this call.
  auto refused = apply_setting(home.core, "autostart", true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), NOT_CHANGED);
  EXPECT_FALSE(home.setting());
  EXPECT_FALSE(fs::exists(home.dir / "data" / "settings.json"));
  EXPECT_TRUE(home.test.app->payloads("state-changed").empty()) << "a refusal publishes nothing";
  std::string log = home.log.text();
  // Both the folder failure and the failed change are logged as warnings.
  EXPECT_NE(log.find("[brelvano_connect_lib::autostart][WARN] autostart: folder not created: "), std::string::npos) << log;
  EXPECT_NE(log.find("[brelvano_connect_lib::autostart][WARN] autostart change failed: "), std::string::npos) << log;
}

TEST(ApplySetting, AutostartInAPackagedAppFollowsTheTasksAnswer) {
  // on is the direction asked, answer what the task reports after the switch or an error, refusal
  // the expected text (none on success), and state_line the log line expected.
  struct Case {
    bool on;
    std::expected<StartupState, std::string> answer;
    std::optional<std::string> refusal;
    std::string state_line;
  };
  // Switching on is refused for any disabled state, with the policy text for Disabled and
  // DisabledByPolicy; switching off is refused only when a policy keeps the task on.
  const std::vector<Case> cases = {
      {true, StartupState::enabled, std::nullopt, "startup task is Enabled"},
      {true, StartupState::enabled_by_policy, std::nullopt, "startup task is EnabledByPolicy"},
      {true, StartupState::disabled_by_user,
       "Der automatische Start ist in Windows ausgeschaltet. Sie schalten ihn im Task-Manager unter „Autostart“ wieder ein.",
       "startup task is DisabledByUser"},
      {true, StartupState::disabled, "Der automatische Start ist auf diesem Computer durch eine Richtlinie gesperrt.",
       "startup task is Disabled"},
      {true, StartupState::disabled_by_policy,
       "Der automatische Start ist auf diesem Computer durch eine Richtlinie gesperrt.", "startup task is DisabledByPolicy"},
      {false, StartupState::disabled, std::nullopt, "startup task is Disabled"},
      {false, StartupState::disabled_by_user, std::nullopt, "startup task is DisabledByUser"},
      {false, StartupState::enabled_by_policy,
       "Der automatische Start ist auf diesem Computer durch eine Richtlinie vorgegeben.", "startup task is EnabledByPolicy"},
      {true, std::unexpected(std::string("no such task")), std::string(NOT_CHANGED),
       "[WARN] startup task change failed: no such task"},
  };
  for (const auto& c : cases) {
    AutostartHome home;
    home.test.package->packaged = true;
    (c.on ? home.test.package->switched_on : home.test.package->switched_off) = c.answer;
    // Starts from the opposite setting, so a refusal shows as the old value staying.
    home.set(!c.on);
    auto applied = apply_setting(home.core, "autostart", c.on);
    std::string log = home.log.text();
    EXPECT_NE(log.find(fmt::format("[INFO] startup task: switching {}", c.on ? "on" : "off")), std::string::npos);
    EXPECT_NE(log.find(c.state_line), std::string::npos) << log;
    // Exactly one switch, in the direction asked, for each case.
    EXPECT_EQ(home.test.package->switches(), std::vector<bool>{c.on});
    if (c.refusal) {
      ASSERT_FALSE(applied);
      EXPECT_EQ(applied.error(), *c.refusal);
      EXPECT_EQ(home.setting(), !c.on) << "the setting keeps its old value";
    } else {
      EXPECT_TRUE(applied);
      EXPECT_EQ(home.setting(), c.on);
    }
    EXPECT_FALSE(fs::exists(home.entry())) << "a packaged app writes no entry";
  }
}

TEST(ApplySetting, ALateStartupTaskIsAFailure) {
  AutostartHome home;  // a clock of 0.01: the 15 s limit is 150 ms
  home.test.package->packaged = true;
  // The package answers only after 1 s, far past the 150 ms limit.
  home.test.package->delay = 1s;
  auto start = std::chrono::steady_clock::now();
  auto applied = apply_setting(home.core, "autostart", true);
  // Well under the package's delay: the call stopped waiting at its limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error(), NOT_CHANGED);
  EXPECT_NE(home.log.text().find("startup task change failed: the system did not answer in time"), std::string::npos);
}

TEST(AlignAutostart, APlainInstallationFollowsTheSetting) {
  {
    AutostartHome home;  // off, and no entry: nothing is written at all
    align_autostart(home.core);
    EXPECT_FALSE(fs::exists(home.dir / "config"));
  }
  {
    AutostartHome home;
    home.set(true);
    align_autostart(home.core);
    EXPECT_TRUE(*autostart_entry_on());
    home.set(false);
    align_autostart(home.core);
    EXPECT_FALSE(fs::exists(home.entry()));
    EXPECT_FALSE(home.setting());
  }
  {
    AutostartHome home;  // the question fails: nothing is touched
    // A folder where the entry file belongs makes the question fail.
    fs::create_directories(home.entry());
    align_autostart(home.core);
    EXPECT_TRUE(fs::is_directory(home.entry()));
  }
  {
    AutostartHome home;  // the switch fails: logged, the setting stays
    home.set(true);
    // A file named autostart keeps the folder from being made, so the switch fails.
    testing::write_file(home.dir / "config" / "autostart", "in the way");
    align_autostart(home.core);
    EXPECT_NE(home.log.text().find("[brelvano_connect_lib::autostart][WARN] autostart: "), std::string::npos);
    EXPECT_TRUE(home.setting());
  }
}

TEST(AlignAutostart, APackagedAppFollowsItsStartupTask) {
  // The task's state, the setting before, the switches expected and the setting after.
  struct Case {
    StartupState state;
    bool setting;
    std::vector<bool> switches;
    bool setting_after;
  };
  // On is asked only from Disabled or DisabledByPolicy, off only from an enabled state;
  // DisabledByUser wins over a setting of on.
  const std::vector<Case> cases = {
      {StartupState::disabled, true, {true}, true},  // switched on: Enabled
      {StartupState::disabled, false, {}, false},
      {StartupState::disabled_by_user, true, {}, false},
      {StartupState::disabled_by_user, false, {}, false},
      {StartupState::disabled_by_policy, true, {true}, true},
      {StartupState::disabled_by_policy, false, {}, false},
      {StartupState::enabled, true, {}, true},
      {StartupState::enabled, false, {false}, false},
      {StartupState::enabled_by_policy, true, {}, true},
      {StartupState::enabled_by_policy, false, {false}, false},
  };
  for (const auto& c : cases) {
    AutostartHome home;
    home.test.package->packaged = true;
    home.test.package->state = c.state;
    home.set(c.setting);
    align_autostart(home.core);
    EXPECT_EQ(home.test.package->switches(), c.switches) << startup_state_name(c.state) << " " << c.setting;
    EXPECT_EQ(home.setting(), c.setting_after) << startup_state_name(c.state) << " " << c.setting;
    // The setting gives way exactly when it was on and ended off, and only then is that line
    // logged.
    bool follows = c.setting && !c.setting_after;
    EXPECT_EQ(home.log.text().find(fmt::format("[INFO] startup task is {}, the setting follows",
                                               startup_state_name(c.state))) != std::string::npos,
              follows);
    EXPECT_FALSE(fs::exists(home.entry()));
  }
}

TEST(AlignAutostart, APackagedAppsFailedSwitchOrQuestion) {
  {
    AutostartHome home;  // Disabled, the switch fails: the state stays, the setting follows
    home.test.package->packaged = true;
    home.test.package->switched_on = std::unexpected(std::string("refused"));
    home.set(true);
    align_autostart(home.core);
    EXPECT_FALSE(home.setting());
    EXPECT_NE(home.log.text().find("[INFO] startup task is Disabled, the setting follows"), std::string::npos);
    EXPECT_FALSE(home.saved_setting());
    // The file is written even so, now without the setting on.
    EXPECT_TRUE(fs::exists(home.dir / "data" / "settings.json"));
  }
  {
    AutostartHome home;  // the question fails: logged, nothing changes
    home.test.package->packaged = true;
    // Here the task's state itself cannot be read.
    home.test.package->state = std::unexpected(std::string("no answer"));
    home.set(true);
    align_autostart(home.core);
    EXPECT_TRUE(home.setting());
    EXPECT_TRUE(home.test.package->switches().empty());
    EXPECT_NE(home.log.text().find("[brelvano_connect_lib::autostart][WARN] startup task: no answer"), std::string::npos);
  }
}

}  // namespace
}  // namespace brelvano
