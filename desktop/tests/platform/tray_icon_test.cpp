// The real indicator under scripts/gui-test: an X display, a private session bus and
// no tray host at all.
#include "platform/tray_icon.hpp"

#include <cstdio>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include "app/assets.hpp"
#include "app/context.hpp"
#include "app/core.hpp"
#include "app/setup.hpp"
#include "platform/known_folders.hpp"
#include "platform/notifications.hpp"
#include "support/desktop_fakes.hpp"
#include "support/fake_notification_server.hpp"
#include "support/test_support.hpp"

namespace brelvano {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs every ready main-loop callback without blocking, then sleeps 5 ms, until the duration has
// passed, so that GTK's queued work gets done.
void pump_for(std::chrono::milliseconds duration) {
  auto until = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < until) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(5ms);
  }
}

// Runs a command while the UI loop keeps serving (the clipboard is answered from it).
std::string output_of(const std::string& command) {
  std::string output;
  std::atomic<bool> done{false};
  // The command runs on a second thread, because this thread's loop has to keep answering the
  // clipboard requests the command makes.
  std::thread reader([&] {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe) {
      char buffer[256];
      std::size_t got = 0;
      while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
      ::pclose(pipe);
    }
    done = true;
  });
  auto until = std::chrono::steady_clock::now() + 10s;
  while (!done && std::chrono::steady_clock::now() < until) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(2ms);
  }
  // join still waits for the reader even after the 10 s loop has given up.
  reader.join();
  return output;
}

// The menu item with this label, searched in every toplevel (a menu sits in one).
GtkWidget* find_item(GtkWidget* widget, const std::string& label) {
  // A depth-first search that stops at the first match; the label is compared as GTK stores it,
  // with its mnemonic escaping.
  if (GTK_IS_MENU_ITEM(widget)) {
    const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(widget));
    if (text && label == text) return widget;
  }
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget* found = nullptr;
  for (GList* child = children; child && !found; child = child->next)
    found = find_item(static_cast<GtkWidget*>(child->data), label);
  g_list_free(children);
  return found;
}

GtkWidget* find_menu_item(const std::string& label) {
  // Only the list is freed, not the windows in it.
  GList* toplevels = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* window = toplevels; window && !found; window = window->next)
    found = find_item(static_cast<GtkWidget*>(window->data), label);
  g_list_free(toplevels);
  return found;
}

// gtk_menu_label turns "&&" into "&" and doubles each '_' so that GTK shows it instead of taking
// it as a mnemonic; a lone '&' stays as it is. For example "&&&&" becomes "&&" and "__" becomes
// "____".
TEST(GtkMenuLabel, AmpersandsComeBackAndUnderscoresStayVisible) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Rom && Neapel · AB_12 kopieren", "Rom & Neapel · AB__12 kopieren"},
      {"Beenden", "Beenden"},
      {"a & b", "a & b"},
      {"&&&&", "&&"},
      {"__", "____"},
      {"trailing &", "trailing &"},
  };
  for (const auto& [text, label] : cases) EXPECT_EQ(gtk_menu_label(text), label);
}

TEST(IndicatorTrayIcon, BuildsWithoutATrayHost) {
  // Initialisation fails without a display, and then the test stops here.
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  testing::TempDir dir;
  std::vector<std::string> chosen;
  const auto square = [](std::string_view fill) {
    return fmt::format(R"(<svg xmlns="http://www.w3.org/2000/svg" width="22" height="22"><rect width="22" )"
                       R"(height="22" fill="{}"/></svg>)",
                       fill);
  };
  const TrayImages images{.normal = square("#e5694c"), .paused = square("#6b7280")};
  // The icon writes both images into the given folder under "<id>-tray.svg" and
  // "<id>-tray-paused.svg"; the callback receives the id of the chosen entry.
  auto icon = indicator_tray_icon("live.brelvano.connect.test", dir / "icons", images, "Brelvano Voravez",
                                  {[&](const std::string& id) { chosen.push_back(id); }, {}});
  ASSERT_TRUE(icon) << icon.error();
  EXPECT_EQ(testing::read_file(dir / "icons" / "live.brelvano.connect.test-tray.svg"), images.normal);
  EXPECT_EQ(testing::read_file(dir / "icons" / "live.brelvano.connect.test-tray-paused.svg"), images.paused);
  // insert takes a position and returns a handle, which the later calls use to name the entry.
  auto status = (*icon)->insert(0, TrayEntry{.id = "status", .text = "Brelvano Voravez", .enabled = false});
  auto line = (*icon)->insert(1, TrayEntry{.separator = true});
  auto open = (*icon)->insert(2, TrayEntry{.id = "open", .text = "Öffnen", .on_middle_click = true});
  ASSERT_TRUE(status && line && open);
  EXPECT_TRUE((*icon)->set_text(*status, "Verbunden mit A_B && C"));
  EXPECT_TRUE((*icon)->set_enabled(*open, false));
  EXPECT_TRUE((*icon)->set_look(TrayLook::paused));
  EXPECT_TRUE((*icon)->set_tooltip("Brelvano Voravez 1.1.7: Pausiert"));
  // An unknown handle is refused rather than ignored.
  EXPECT_FALSE((*icon)->set_text(9999, "no such item"));
  // The fallback without a host runs in the loop: it must neither fail nor crash.
  pump_for(1500ms);
  // The label is found in its GTK form: the underscore is doubled and "&&" becomes a single '&'.
  EXPECT_TRUE(find_menu_item("Verbunden mit A__B & C"));
  // The entry is enabled again before activation, so the callback runs and records "open".
  EXPECT_TRUE((*icon)->set_enabled(*open, true));
  gtk_menu_item_activate(GTK_MENU_ITEM(find_menu_item("Öffnen")));
  EXPECT_EQ(chosen, std::vector<std::string>{"open"});
  EXPECT_TRUE((*icon)->remove(*line));
  // A handle cannot be removed twice.
  EXPECT_FALSE((*icon)->remove(*line));
  pump_for(200ms);
}

// The program shows one mark: the tray's icons are the mark files of the pages' assets, the
// normal one being what the setup's picture of the tray and the dock draw (the page tests
// compare their drawings with it).
TEST(IndicatorTrayIcon, TheTrayShowsThePagesMark) {
  // After an autostart setup, the tray images written under the app data folder must equal the
  // embedded page assets byte for byte.
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  testing::DesktopFixture fx;
  auto services = desktop_setup_services(std::make_shared<testing::MemoryCredentialStore>(), fx.package,
                                         ExtractorSetup{testing::extraction_server()});
  services.tasks = {};
  ASSERT_TRUE(fx.setup(LaunchArgs{.autostart = true}, services));
  for (const auto& [written, page_asset] : {std::pair{"live.brelvano.connect-tray.svg", "/assets/mark.svg"},
                                            std::pair{"live.brelvano.connect-tray-paused.svg", "/assets/mark-paused.svg"}}) {
    auto drawn = asset_bytes(embedded_assets(), page_asset);
    ASSERT_TRUE(drawn) << drawn.error();
    EXPECT_EQ(testing::read_file(app_data_folder() / "tray" / written), *drawn) << written;
  }
}

// The tray is checked from end to end here: the trip's code goes into state, the published state
// rebuilds the menu, and activating the copy entry must put the raw code on the clipboard and show
// one notification.
TEST(IndicatorTrayIcon, ACopiedReisecodeReachesTheClipboardAndIsConfirmed) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  testing::FakeNotificationServer server;
  testing::DesktopFixture fx;
  auto services = desktop_setup_services(std::make_shared<testing::MemoryCredentialStore>(), fx.package,
                                         ExtractorSetup{testing::extraction_server()});
  services.tasks = {};
  ASSERT_TRUE(fx.setup(LaunchArgs{.autostart = true}, services));
  auto core = fx.core();
  // A paired computer with one trip that has a Reisecode.
  set_device_token(*core, "token-1");
  core->state.with([](StoreState& s) {
    s.settings.agency = Agency{"Sonne"};
    ActivityItem item;
    item.id = "a1";
    item.trip = Trip{.id = "t1", .title = "Rom & Neapel", .access_code = "AB_12CD"};
    s.activity.push_front(item);
  });
  publish_state(*core);
  // The menu is searched only after the posted work has run.
  fx.app->run_posted();

  // The title's '&' and the code's underscore appear in GTK's escaped form in the label.
  GtkWidget* copy = find_menu_item("Rom & Neapel · AB__12CD kopieren");
  ASSERT_TRUE(copy) << "the copy entry as GTK shows it";
  gtk_menu_item_activate(GTK_MENU_ITEM(copy));
  // The clipboard gets the code unescaped, with its single underscore.
  EXPECT_EQ(output_of("xclip -o -selection clipboard"), "AB_12CD");
  ASSERT_TRUE(server.wait_for_calls(1, 10s));
  EXPECT_EQ(server.calls()[0].body, "Reisecode AB_12CD kopiert");
}

TEST(IndicatorTrayIcon, ASilentServerDoesNotHoldUpTheUiThread) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  testing::LogCapture log;
  testing::FakeNotificationServer server({.silent = true});
  // The fixture's factor of 0.05 scales the notification limit, and the copy must return well
  // under the scaled 750 ms.
  testing::DesktopFixture fx(0.05);  // the 15 s limit is 750 ms
  auto services = desktop_setup_services(std::make_shared<testing::MemoryCredentialStore>(), fx.package,
                                         ExtractorSetup{testing::extraction_server()});
  services.tasks = {};
  ASSERT_TRUE(fx.setup(LaunchArgs{.autostart = true}, services));
  auto start = std::chrono::steady_clock::now();
  // on_tray_menu gets a menu id of the form "copy:<code>", as a copy entry would send it.
  on_tray_menu(*fx.app, "copy:XY99");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 300ms) << "the copy returned before the server's limit";
  auto deadline = std::chrono::steady_clock::now() + 10s;
  // The loop is pumped in 20 ms slices, for up to 10 s, until the timeout warning shows up in the
  // captured log.
  while (log.text().find("copy confirmation not shown") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    pump_for(20ms);
  EXPECT_NE(log.text().find("[brelvano_connect_lib::tray][WARN] copy confirmation not shown: the notification server "
                            "did not answer in time"),
            std::string::npos);
}

}  // namespace
}  // namespace brelvano
