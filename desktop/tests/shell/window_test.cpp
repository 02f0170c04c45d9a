// The shell in a real WebKitGTK window (run under scripts/gui-test): pages from the
// asset table under the content-security policy, the page interface, events as
// values, refused commands, navigations and windows, the one-instance hand-over and
// the exit through quit_app.
#include "shell/gtk_shell.hpp"

#include <future>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/context.hpp"
#include "app/launch.hpp"
#include "app/main_window.hpp"
#include "platform/known_folders.hpp"
#include "runtime/runtime.hpp"
#include "support/test_support.hpp"
#include "support/web_page.hpp"

// Last: Xlib's macros (None, Status) clash with the names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace brelvano {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using testing::evaluate_in_page;
using testing::run_main_loop_until;

// The page side of these tests: reports go back through the test command "report".
constexpr std::string_view REPORT_JS = R"js(
export const report = (value) => window.__BRELVANO__.core.invoke("report", value);
export const outcome = (promise) => promise.then((value) => ({ ok: value }), (error) => ({ error: String(error) }));
)js";

// The interface page listens for probe events, then reports one value. It says whether the shell
// object is frozen and gives the version and the errors for a plugin-style name and a wrong-case
// name. It also says whether window.open returned null.
constexpr std::string_view INTERFACE_JS = R"js(
import { report, outcome } from "./report.js";
const shell = window.__BRELVANO__;
await shell.event.listen("probe", (event) => report({ event: event.event, payload: event.payload }));
report({
  ready: true,
  frozen: Object.isFrozen(shell),
  version: await shell.app.getVersion(),
  foreign: await outcome(shell.core.invoke("plugin:dialog|open", {})),
  unknown: await outcome(shell.core.invoke("Show_window")),
  opened: window.open("https://example.com/") === null,
});
)js";

// The inline script in the head must not run under the content-security policy; only the module
// file may.
constexpr std::string_view POLICY_HTML = R"html(<!doctype html>
<html><head><meta charset="utf-8">
<script type="module" src="policy.js"></script>
<script>window.inlineRan = true;</script>
</head><body></body></html>)html";

// Adds images from outside, loopback and data sources plus an outside font, and gathers the policy
// violations reported. The report waits 300 ms so the loads have time to be refused.
constexpr std::string_view POLICY_JS = R"js(
import { report } from "./report.js";
const blocked = [];
document.addEventListener("securitypolicyviolation", (e) => blocked.push(e.violatedDirective + " " + e.blockedURI));
for (const src of ["http://192.0.2.1/pixel.png", "http://127.0.0.1:9/pixel.png", "https://192.0.2.1/pixel.png",
                   "data:image/gif;base64,R0lGODlhAQABAAAAACw="]) {
  const img = new Image();
  img.src = src;
  document.body.append(img);
}
const font = new FontFace("Far", "url(https://192.0.2.1/font.woff2)");
font.load().catch(() => {});
setTimeout(() => report({ inlineRan: window.inlineRan === true, moduleRan: true, blocked }), 300);
)js";

// Builds a minimal app page that loads the given module by relative name.
std::string page_html(std::string_view module) {
  return fmt::format(R"(<!doctype html><html><head><meta charset="utf-8"><script type="module" src="{}"></script>
</head><body style="background:#fbf9f6"><h1>Brelvano Voravez</h1></body></html>)",
                     module);
}

class ShellWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // The emission hook records, weakly, the script context of each page message that expects a
    // reply, so a test can see when WebKit lets it go.
    message_signal = g_signal_lookup("script-message-with-reply-received", WEBKIT_TYPE_USER_CONTENT_MANAGER);
    // The script context of the page message being handled, known weakly.
    g_weak_ref_init(&message_context, nullptr);
    message_hook = g_signal_add_emission_hook(
        message_signal, 0,
        [](GSignalInvocationHint*, guint, const GValue* values, gpointer data) -> gboolean {
          // values[1] is the message's JSC value, the first argument after the instance. Setting
          // the weak ref does not keep the context alive.
          g_weak_ref_set(static_cast<GWeakRef*>(data), jsc_value_get_context(JSC_VALUE(g_value_get_object(&values[1]))));
          // TRUE keeps the hook installed for later emissions.
          return TRUE;
        },
        &message_context, nullptr);
    // This map is the asset table the shell serves, keyed by the paths asset_key produces.
    pages["/report.js"] = REPORT_JS;
    pages["/interface.html"] = page_html("interface.js");
    pages["/interface.js"] = INTERFACE_JS;
    pages["/policy.html"] = POLICY_HTML;
    pages["/policy.js"] = POLICY_JS;
    pages["/index.html"] = page_html("main.js");
    // main.js reports ready, listens for show-trip and asks the shell to show the window.
    pages["/main.js"] = R"js(import { report } from "./report.js";
      window.__BRELVANO__.event.listen("show-trip", (e) => report({ showTrip: e.payload }));
      report({ ready: true }); window.__BRELVANO__.core.invoke("show_window");)js";
    pages["/quit.html"] = page_html("quit.js");
    pages["/quit.js"] = R"js(window.__BRELVANO__.core.invoke("quit_app");)js";
    // Reset for each test so the paint count read later starts from zero.
    main_window_generation = 0;
    painted_generation = 0;
  }

  // Releases the hook and the weak ref from SetUp before the next test installs its own.
  void TearDown() override {
    g_signal_remove_emission_hook(message_signal, message_hook);
    g_weak_ref_clear(&message_context);
  }

  // Takes a strong reference only for the check and drops it at once, so the check itself never
  // keeps the object alive.
  static bool alive(GWeakRef& ref) {
    auto* object = static_cast<GObject*>(g_weak_ref_get(&ref));
    if (object) g_object_unref(object);
    return object != nullptr;
  }

  // Creates the shell with the pages map as its assets. The test commands report and hold are
  // answered here, and any other command goes to the app's command table. Second launches are
  // recorded before on_second_instance handles them.
  void make_shell(std::optional<InstanceListener> instance = std::nullopt) {
    ShellConfig config{
        .assets = [this](std::string_view key) -> std::optional<std::string> {
          auto found = pages.find(std::string(key));
          if (found == pages.end()) return std::nullopt;
          return found->second;
        },
        .content_security_policy = std::string(CONTENT_SECURITY_POLICY),
        .runtime = runtime,
        .clock = clock,
        .dispatch = [this](const std::shared_ptr<AppHandle>& app, CommandCall call, Reply reply) {
          // Stores the calling window's label and the arguments, and answers null at once.
          if (call.name == "report") {
            reports.push_back({{"window", call.window}, {"value", call.args}});
            reply.resolve("null");
            return true;
          }
          if (call.name == "hold") {  // answered later by the test
            // Notes whether the message's context was alive when the reply was taken, so the later
            // wait for its release proves something.
            held_context_known = alive(message_context);
            held.emplace(std::move(reply));
            return true;
          }
          return invoke_handler(command_table(), app, std::move(call), std::move(reply));
        },
        .window_event = note_window_activity,
        .second_instance = [this](AppHandle& app, const HandOver& other) {
          hand_overs.push_back(other);
          on_second_instance(app, other.args, other.cwd);
        },
        .instance = std::move(instance),
        .web_data = dir / "web",
        .web_cache = dir / "cache",
    };
    auto created = GtkShell::create(std::move(config));
    // ASSERT in a void helper returns only from the helper, leaving shell empty on failure.
    ASSERT_TRUE(created) << created.error();
    shell = *created;
  }

  void open(std::string label, std::string page, bool visible = true) {
    auto created = shell->create_window(
        WindowSpec{.label = std::move(label), .page = std::move(page), .title = "Test", .visible = visible});
    ASSERT_TRUE(created) << created.error();
  }

  // Returns the first report, in arrival order, whose value has the key.
  std::optional<nlohmann::json> report_with(std::string_view key) {
    for (const auto& r : reports)
      if (r["value"].contains(key)) return r;
    return std::nullopt;
  }

  // Turns the GTK main loop until such a report arrives or the wait ends. On failure the test is
  // marked and an empty JSON value is returned.
  nlohmann::json wait_report(std::string_view key) {
    bool arrived = run_main_loop_until([&] { return report_with(key).has_value(); });
    EXPECT_TRUE(arrived) << "no report with " << key;
    return arrived ? *report_with(key) : nlohmann::json();
  }

  TempDir dir;
  std::map<std::string, std::string> pages;
  std::vector<nlohmann::json> reports;
  std::vector<HandOver> hand_overs;
  guint message_signal = 0;
  gulong message_hook = 0;
  GWeakRef message_context;
  std::optional<Reply> held;
  bool held_context_known = false;
  std::shared_ptr<Runtime> runtime = std::make_shared<Runtime>(1, 2);
  std::shared_ptr<const Clock> clock = std::make_shared<Clock>();
  std::shared_ptr<GtkShell> shell;
};

// The plugin-style name and the wrong-case Show_window both come back as unknown commands.
// window.open yields null, so no window opens.
TEST_F(ShellWindow, PageInterfaceAndRefusedCommands) {
  make_shell();
  open("main", "interface.html");
  auto ready = wait_report("ready");
  EXPECT_EQ(ready["window"], "main");
  auto value = ready["value"];
  EXPECT_EQ(value["frozen"], true);
  EXPECT_EQ(value["version"], "1.1.7");
  EXPECT_EQ(value["foreign"], (nlohmann::json{{"error", "unknown command plugin:dialog|open"}}));
  EXPECT_EQ(value["unknown"], (nlohmann::json{{"error", "unknown command Show_window"}}));
  EXPECT_EQ(value["opened"], true);
}

TEST_F(ShellWindow, EventPayloadsArriveAsValues) {
  make_shell();
  open("main", "interface.html");
  wait_report("ready");
  // The payload carries a closing script tag, line and paragraph separators, quotes and
  // backslashes, and it must arrive as the same JSON value.
  nlohmann::json payload = {{"title", "Reise \"Süd\" </script><script>alert(1)</script>\u2028\u2029\n\\'"},
                            {"files", {"a'b\".pdf", "x\ny"}}};
  shell->emit("probe", payload.dump());
  auto got = wait_report("event");
  EXPECT_EQ(got["value"]["event"], "probe");
  EXPECT_EQ(got["value"]["payload"], payload);
  // To one window only: a page of another label does not get it.
  shell->emit_to("dock", "probe", "1");
  // A condition that is never true just runs the loop for 300 ms, giving a stray event time to
  // arrive.
  run_main_loop_until([] { return false; }, 300ms);
  EXPECT_EQ(std::count_if(reports.begin(), reports.end(), [](auto& r) { return r["value"].contains("event"); }), 1);
}

// WebKit lets go of the script context a message came in after 10 s without messages;
// an answer still owed must not keep it, or freeing it later leaves freed strings in
// the engine.
TEST_F(ShellWindow, AnAnswerStillOwedKeepsNoScriptContext) {
  pages["/late.html"] = page_html("late.js");
  pages["/late.js"] = R"js(import { report, outcome } from "./report.js";
    report({ late: await outcome(window.__BRELVANO__.core.invoke("hold")) });)js";
  make_shell();
  open("main", "late.html");
  // The page's hold call has arrived, and its reply is kept open.
  ASSERT_TRUE(run_main_loop_until([&] { return held.has_value(); }));
  ASSERT_TRUE(held_context_known);
  // The page sends nothing else while it waits: the last message's context is the held one's.
  EXPECT_TRUE(run_main_loop_until([&] { return !alive(message_context); }, 1s));
  // Resolving after the context is gone must still settle the page's promise with the value.
  held->resolve(R"({"title":"Reise \"Süd\" </script>","files":["a'b.pdf"]})");
  EXPECT_EQ(wait_report("late")["value"]["late"],
            (nlohmann::json{{"ok", {{"title", "Reise \"Süd\" </script>"}, {"files", {"a'b.pdf"}}}}}));
}

TEST_F(ShellWindow, PolicyBlocksInlineScriptsFarImagesAndFonts) {
  make_shell();
  open("main", "policy.html");
  auto value = wait_report("moduleRan")["value"];
  EXPECT_EQ(value["inlineRan"], false);
  // Only the plain-http outside image and the outside font raise violation events; the other three
  // sources raise none.
  EXPECT_EQ(value["blocked"], (nlohmann::json{"img-src http://192.0.2.1/pixel.png", "font-src https://192.0.2.1/font.woff2"}))
      << value["blocked"].dump();
}

TEST_F(ShellWindow, OtherWindowsAndOtherPagesCannotCallCommands) {
  make_shell();
  // The other window opens first, and the report wait then ensures the pages are running.
  open("other", "interface.html");
  open("main", "interface.html");
  wait_report("ready");
  // The page interface exists in every app page, but "other" is no page window.
  auto answer = evaluate_in_page(shell->web_view("other"), R"(try {
      await window.webkit.messageHandlers.brelvano.postMessage(
          JSON.stringify({op: "invoke", command: "report", args: {from: "other"}}));
      return "answered as a value";
    } catch (refusal) { return JSON.parse(refusal.message); })");
  EXPECT_EQ(answer, (nlohmann::json{{"ok", false}, {"error", "this page may not call commands"}}));
  // The refused call left no report behind.
  EXPECT_FALSE(report_with("from"));
  // Navigation away from the app's pages is refused: the page stays.
  evaluate_in_page(shell->web_view("main"), R"(window.location.href = "https://example.com/"; return true;)");
  run_main_loop_until([] { return false; }, 500ms);
  EXPECT_STREQ(webkit_web_view_get_uri(shell->web_view("main")), "brelvano-app://app/interface.html");
}

// open_main_window creates the main window hidden, and it becomes visible only after its page
// reports ready. One paint is counted, and a screenshot of width 460 goes to the build's artifacts
// folder.
TEST_F(ShellWindow, MainWindowOpensShowsItsPageAndLeavesAScreenshot) {
  make_shell();
  pages["/index.html"] = page_html("main.js");
  // No core is managed in this test.
  shell->manage(nullptr);
  open_main_window(*shell);
  EXPECT_EQ(shell->is_visible("main"), false);
  wait_report("ready");
  ASSERT_TRUE(run_main_loop_until([&] { return shell->is_visible("main") == true; }));
  EXPECT_EQ(painted_generation.load(), 1u);
  run_main_loop_until([] { return false; }, 500ms);
  GdkWindow* window = gtk_widget_get_window(shell->gtk_window("main"));
  ASSERT_TRUE(window);
  GdkPixbuf* shot =
      gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window), gdk_window_get_height(window));
  ASSERT_TRUE(shot);
  std::filesystem::path artifacts = std::filesystem::path(BRELVANO_BINARY_DIR) / "artifacts";
  std::filesystem::create_directories(artifacts);
  EXPECT_TRUE(gdk_pixbuf_save(shot, (artifacts / "shell-main-window.png").c_str(), "png", nullptr, nullptr));
  EXPECT_EQ(gdk_pixbuf_get_width(shot), 460);
  g_object_unref(shot);
  // Closing destroys the window; the shell goes on.
  shell->close_window("main");
  ASSERT_TRUE(run_main_loop_until([&] { return !shell->window_exists("main"); }));
}

// The page calls quit_app, which makes run() return 0.
TEST_F(ShellWindow, QuitAppEndsTheLoopWithZero) {
  make_shell();
  open("main", "quit.html");
  EXPECT_EQ(shell->run(), 0);
}

// Claims the instance for the app's data folder and hands the listener to the shell, then starts
// the real executable from another folder so that it hands its launch over.
TEST_F(ShellWindow, SecondLaunchesReachTheRunningInstance) {
  TempDir runtime(testing::TempPlace::short_path);  // the instance's socket goes here
  testing::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", runtime.path().string());
  auto claimed = claim_instance(runtime.path(), app_data_folder(), HandOver{{"prog"}, "/"});
  ASSERT_TRUE(claimed && std::holds_alternative<InstanceListener>(*claimed));
  make_shell(std::move(std::get<InstanceListener>(*claimed)));
  testing::TestCore t{dir / "data"};
  t.core->app = shell;
  shell->manage(t.core);
  open("main", "index.html");
  wait_report("ready");

  TempDir other;
  testing::write_file(other / "ticket.pdf", "%PDF-1.4");
  // Runs the program through the system shell on another thread while the GTK loop keeps turning
  // here, so the running instance can serve the hand-over; returns the exit status.
  auto launch = [&](const std::string& arg) {
    std::string command = fmt::format("cd '{}' && '{}' '{}'", other.path().string(), BRELVANO_EXECUTABLE, arg);
    auto done = std::async(std::launch::async, [command] { return std::system(command.c_str()); });
    EXPECT_TRUE(run_main_loop_until([&] { return done.wait_for(0s) == std::future_status::ready; }));
    return done.get();
  };

  // The scheme in capitals and a trailing slash still give the trip id abc_1-2, which lands in
  // trip_to_show; the page's show-trip event carries null.
  EXPECT_EQ(launch("BRELVANO-CONNECT://trip/abc_1-2/"), 0);
  EXPECT_EQ(t.core->trip_to_show.copy(), "abc_1-2");
  EXPECT_EQ(wait_report("showTrip")["value"]["showTrip"], nullptr);

  *t.core->trip_to_show.lock() = std::nullopt;
  // --autostart sets no trip and sends no further show-trip.
  EXPECT_EQ(launch("--autostart"), 0);
  run_main_loop_until([] { return false; }, 300ms);
  EXPECT_FALSE(t.core->trip_to_show.copy());
  EXPECT_EQ(std::count_if(reports.begin(), reports.end(), [](auto& r) { return r["value"].contains("showTrip"); }), 1);

  // A relative path is taken against the second launch's folder, not ours.
  EXPECT_EQ(launch("ticket.pdf"), 0);
  // Three launches gave three hand-overs, the last carrying the second launch's folder.
  ASSERT_EQ(hand_overs.size(), 3u);
  EXPECT_EQ(hand_overs.back().cwd, other.path());
  EXPECT_EQ(parse_launch_args(hand_overs.back().args, hand_overs.back().cwd).files,
            std::vector<std::filesystem::path>{other / "ticket.pdf"});
}

// The dock's window: undecorated, not in the taskbar, not taking the focus when shown,
// placed in physical pixels with its frame's corner and its own size, moved, hidden,
// and kept above another program's window.
TEST_F(ShellWindow, AWindowIsPlacedBesideAnotherProgramsWindow) {
  make_shell();
  auto created = shell->create_window(WindowSpec{.label = "dock", .page = "interface.html", .title = "Brelvano",
                                                 .width = 160, .height = 30, .visible = false, .decorated = false,
                                                 .resizable = false, .focus_on_map = false, .in_taskbar = false});
  ASSERT_TRUE(created) << created.error();
  // A plain X11 window stands in for another program's window.
  Display* display = XOpenDisplay(nullptr);
  ASSERT_TRUE(display);
  Window other = XCreateSimpleWindow(display, DefaultRootWindow(display), 10, 10, 500, 400, 0, 0, 0xffffff);
  XMapWindow(display, other);
  XSync(display, False);

  EXPECT_EQ(shell->scale_factor("dock"), 1.0);
  EXPECT_FALSE(shell->scale_factor("nothing"));
  auto id = shell->native_window("dock");
  ASSERT_TRUE(id);
  auto dock = static_cast<Window>(*id);
  // Makes the X11 window the dock's transient-for owner, which is checked below.
  shell->set_owner("dock", other);
  shell->place_window("dock", WindowPlacement{200, 150, 150, 28});
  auto geometry = [&] {
    XWindowAttributes attributes{};
    int x = -1, y = -1;
    Window child = 0;
    // An unmapped window yields an empty string, which the hide check relies on.
    if (!XGetWindowAttributes(display, dock, &attributes) || attributes.map_state != IsViewable) return std::string();
    // The position is taken relative to the root window so it can be compared with the placement.
    XTranslateCoordinates(display, dock, attributes.root, 0, 0, &x, &y, &child);
    return fmt::format("{},{} {}x{}", x, y, attributes.width, attributes.height);
  };
  auto frame_corner = [&] {
    // The window manager's frame (a border, even undecorated) goes at the corner.
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long left = 0, top = 0;
    // _NET_FRAME_EXTENTS lists left, right, top and bottom, so entries 0 and 2 are the left and
    // top widths; without the property both stay zero.
    if (XGetWindowProperty(display, dock, XInternAtom(display, "_NET_FRAME_EXTENTS", False), 0, 4, False, XA_CARDINAL,
                           &type, &format, &count, &after, &data) == Success &&
        data && count == 4) {
      left = reinterpret_cast<long*>(data)[0];
      top = reinterpret_cast<long*>(data)[2];
    }
    if (data) XFree(data);
    return std::pair{left, top};
  };
  ASSERT_TRUE(run_main_loop_until([&] {
    auto [left, top] = frame_corner();
    // The client area sits at the placement plus the frame's left and top widths.
    return geometry() == fmt::format("{},{} 150x28", 200 + left, 150 + top);
  })) << geometry();
  Window owner = 0;
  EXPECT_TRUE(XGetTransientForHint(display, dock, &owner));
  EXPECT_EQ(owner, other);
  Window focus = 0;
  int revert = 0;
  // focus_on_map is false, so the dock must not hold the input focus.
  XGetInputFocus(display, &focus, &revert);
  EXPECT_NE(focus, dock);

  shell->move_window("dock", 250, 170);
  EXPECT_TRUE(run_main_loop_until([&] {
    auto [left, top] = frame_corner();
    return geometry() == fmt::format("{},{} 150x28", 250 + left, 170 + top);
  })) << geometry();
  shell->hide_window("dock");
  // Hiding unmaps the window, so geometry() turns empty.
  EXPECT_TRUE(run_main_loop_until([&] { return geometry().empty(); }));
  EXPECT_EQ(shell->is_visible("dock"), false);
  XDestroyWindow(display, other);
  XCloseDisplay(display);
}

}  // namespace
}  // namespace brelvano
