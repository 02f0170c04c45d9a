// Commands called from a page in a real WebKitGTK window (run under scripts/gui-test):
// the page interface hands them to the command table, answers come back as values
// and refusals as the core's sentences.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/context.hpp"
#include "commands/dispatch.hpp"
#include "runtime/runtime.hpp"
#include "shell/gtk_shell.hpp"
#include "support/test_support.hpp"
#include "support/web_page.hpp"

namespace brelvano {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using testing::evaluate_in_page;
using testing::run_main_loop_until;

// The only asset the shell can serve: every other key yields nullopt, and the page carries no
// script, so `window.__BRELVANO__` has to come from the shell's page interface.
constexpr std::string_view PAGE = R"(<!doctype html><html><head><meta charset="utf-8"></head>
<body><h1>Brelvano Voravez</h1></body></html>)";

// Runs in the page as an async function body. `outcome` turns a resolved promise into `{ok:
// value}` and a rejection into `{error}`, so one JSON object brings back answers and refusals
// alike. Each call is awaited in turn, so `paused` is set before `missing` and `unknownKey` run.
constexpr std::string_view CALLS = R"js(
const core = window.__BRELVANO__.core;
const outcome = (p) => p.then((value) => ({ ok: value }), (error) => ({ error }));
return {
  state: await outcome(core.invoke("get_state")),
  paused: await outcome(core.invoke("set_setting", { key: "paused", value: true })),
  missing: await outcome(core.invoke("set_setting", { key: "paused" })),
  unknownKey: await outcome(core.invoke("set_setting", { key: "Paused", value: true })),
  link: await outcome(core.invoke("open_url", { target: "Help" })),
  activity: await outcome(core.invoke("get_activity")),
  fit: await outcome(core.invoke("dock_fit", { height: 120 })),
  unknown: await outcome(core.invoke("getState")),
};
)js";

class CommandPage : public ::testing::Test {
 protected:
  void SetUp() override {
    ShellConfig config{
        .assets = [](std::string_view key) -> std::optional<std::string> {
          if (key == "/index.html") return std::string(PAGE);
          return std::nullopt;
        },
        .content_security_policy = std::string(CONTENT_SECURITY_POLICY),
        .runtime = runtime,
        .clock = clock,
        .dispatch = [](const std::shared_ptr<AppHandle>& app, CommandCall call, Reply reply) {
          // Each page call goes to invoke_handler over command_table, with the call and its reply
          // moved in.
          return invoke_handler(command_table(), app, std::move(call), std::move(reply));
        },
        .web_data = dir / "web",
        .web_cache = dir / "cache",
    };
    // On failure the error text is printed, and ASSERT_TRUE leaves SetUp before `shell` is
    // dereferenced.
    auto created = GtkShell::create(std::move(config));
    ASSERT_TRUE(created) << created.error();
    shell = *created;
    core = create_core({shell, runtime, std::make_shared<testing::MemoryCredentialStore>(), clock}, dir / "data");
    // The core is handed to the shell before any window exists, so it is in place when the page
    // starts calling.
    shell->manage(core);
    ASSERT_TRUE(shell->create_window(WindowSpec{.label = "main", .page = "index.html", .title = "Test"}));
  }

  void TearDown() override {
    // The runtime stops before the core is dropped.
    runtime->stop();
    core.reset();
  }

  // Members are destroyed in reverse order, so the directory outlives the core and shell that
  // write below it.
  TempDir dir;
  testing::LogCapture log;
  std::shared_ptr<Runtime> runtime = std::make_shared<Runtime>(2, 4);
  std::shared_ptr<const Clock> clock = std::make_shared<Clock>();
  std::shared_ptr<GtkShell> shell;
  std::shared_ptr<Core> core;
};

TEST_F(CommandPage, CommandsFromThePageAnswerWithValuesAndSentences) {
  // The window starts on a blank page; wait for the app's page with its interface.
  ASSERT_TRUE(run_main_loop_until([&] {
    // Polled until the page has loaded and the interface object exists; evaluate_in_page's result
    // is compared with JSON true.
    return evaluate_in_page(shell->web_view("main"), "return document.readyState === 'complete' && window.__BRELVANO__ !== undefined;") == true;
  }));
  auto got = evaluate_in_page(shell->web_view("main"), std::string(CALLS));
  // A `scriptError` key marks a script that threw; the whole result is printed then.
  ASSERT_FALSE(got.contains("scriptError")) << got.dump();
  EXPECT_EQ(got["state"]["ok"]["paired"], false);
  EXPECT_EQ(got["state"]["ok"]["version"], APP_VERSION);
  EXPECT_EQ(got["paused"]["ok"]["paused"], true);
  // The setting must reach the core's state, not only the answer.
  EXPECT_TRUE(core->state.lock()->settings.paused);
  EXPECT_EQ(got["missing"]["error"],
            "invalid args `value` for command `set_setting`: command set_setting missing required key value");
  // Keys and targets match case-sensitively: `Paused` and `Help` are refused.
  EXPECT_EQ(got["unknownKey"]["error"], "Diese Einstellung gibt es nicht.");
  EXPECT_EQ(got["link"]["error"], "Diese Seite kann nicht geöffnet werden.");
  EXPECT_EQ(got["activity"]["ok"], nlohmann::json::array());
  EXPECT_EQ(got["fit"]["ok"], nullptr);
  // Command names are not converted between cases, so `getState` is not in the table.
  EXPECT_EQ(got["unknown"]["error"], "unknown command getState");
}

}  // namespace
}  // namespace brelvano
