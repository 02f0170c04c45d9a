/*
 * Builds and updates the tray icon's menu and handles its clicks. build_tray inserts the fixed
 * entries once and keeps handles to those that change later. Its callbacks hold only a weak_ptr to
 * the app, so an event after the app is gone does nothing. refresh_tray takes the newest waiting
 * model and, under the Core::tray lock, rewrites the texts, enabled states and icon look. It also
 * rebuilds the Reisecode copy entries placed below the status separator. on_tray_menu routes the
 * entry ids, and a "copy:<code>" id puts the code on the clipboard and confirms it with a toast
 * shown on the blocking pool.
 */
#include "app/tray.hpp"

#include <fmt/format.h>

#include "app/assets.hpp"
#include "app/context.hpp"
#include "app/core.hpp"
#include "app/main_window.hpp"
#include "app/notice.hpp"
#include "commands/booking_pick.hpp"
#include "commands/settings.hpp"
#include "pipeline/booking.hpp"
#include "support/log.hpp"

namespace brelvano {
namespace {

constexpr std::string_view COPY_PREFIX = "copy:";
// Position 0 is the status line and 1 its separator. With two trips the copies sit at 2 and 3,
// their separator at 4, and "open" moves down to 5.
constexpr std::size_t FIRST_COPY_POSITION = 2;  // below the status line and its separator

spdlog::logger& tray_log() { return log::to("tray"); }

// For example, 1 gives "1 Datei" and 3 gives "3 Dateien".
std::string file_count(std::uint64_t count) { return count == 1 ? "1 Datei" : fmt::format("{} Dateien", count); }

TrayEntry separator() { return TrayEntry{.separator = true}; }

// Step 11 of a refresh: the copy entries follow the model only when they differ.
// A failure leaves the shown list empty, so the next refresh tries again.
std::expected<void, std::string> show_copy_entries(TrayHandles& tray, const std::vector<TrayTrip>& wanted) {
  // The menu counts as current only when it has one item per wanted trip, a separator exactly when
  // trips exist, and the same trips as last shown.
  bool in_menu = tray.copy_items.size() == wanted.size() && tray.copy_separator.has_value() == !wanted.empty();
  if (in_menu && tray.shown_trips == wanted) return {};
  // Cleared before any removal, so an early return below makes the next call rebuild everything.
  tray.shown_trips.clear();
  while (!tray.copy_items.empty()) {
    // Items are removed from the back. On failure the handles not yet removed stay recorded, so
    // the next call removes them.
    if (auto removed = tray.icon->remove(tray.copy_items.back()); !removed) return removed;
    tray.copy_items.pop_back();
  }
  if (tray.copy_separator) {
    if (auto removed = tray.icon->remove(*tray.copy_separator); !removed) return removed;
    tray.copy_separator.reset();
  }
  // Without trips no separator is added and the menu is back to its built layout.
  if (wanted.empty()) return {};
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    auto item = tray.icon->insert(FIRST_COPY_POSITION + i,
                                  TrayEntry{.id = std::string(COPY_PREFIX) + wanted[i].code, .text = wanted[i].text});
    if (!item) return std::unexpected(item.error());
    tray.copy_items.push_back(*item);
  }
  auto after = tray.icon->insert(FIRST_COPY_POSITION + wanted.size(), separator());
  if (!after) return std::unexpected(after.error());
  tray.copy_separator = *after;
  // This is recorded only after every insert succeeded.
  tray.shown_trips = wanted;
  return {};
}

Task<> copy_confirmation_job(std::shared_ptr<Core> core, std::string text) {
  // The lambda and the coroutine hold shared copies of core, so it stays alive while the job is
  // suspended.
  auto show = [core, text] { return show_toast(*core, text, std::nullopt); };
  auto shown = co_await run_blocking(core->runtime->blocking_pool(), std::move(show));
  if (!shown) tray_log().warn("copy confirmation not shown: {}", shown.error());
}

}  // namespace

std::string status_line(const AppState& app) {
  // The checks run in order of precedence. For example, online with 3 pending uploads and an
  // agency shows "Überträgt 3 Dateien". Paused with auto_import off falls through to the
  // connection lines.
  if (!app.paired) return "Noch nicht eingerichtet";
  if (app.paused && app.auto_import) return "Pausiert";
  if (app.online && app.pending_uploads > 0) return fmt::format("Überträgt {}", file_count(app.pending_uploads));
  if (app.online && app.agency) return fmt::format("Verbunden mit {}", app.agency->name);
  if (app.online) return "Verbunden";
  if (app.pending_uploads == 0) return "Offline, wartet auf Internet";
  return fmt::format("Offline, {} warten", file_count(app.pending_uploads));
}

std::string version_line(const AppState& app) {
  std::string line = fmt::format("Version {}", app.version);
  // For example, "1.4.0" with update "1.5.0" ready gives "Version 1.4.0 · Update 1.5.0 wird im
  // nächsten ruhigen Moment installiert"; without an update version the word "Update" stands
  // alone.
  std::string update = app.update.version ? fmt::format(" {}", *app.update.version) : std::string();
  switch (app.update.state) {
    case UpdateState::idle: return line;
    case UpdateState::downloading: return fmt::format("{} · Update{} wird geladen", line, update);
    case UpdateState::ready: return fmt::format("{} · Update{} wird im nächsten ruhigen Moment installiert", line, update);
  }
  return line;
}

std::expected<TrayImages, std::string> tray_images() {
  // The first missing asset's error is returned.
  auto normal = asset_bytes(embedded_assets(), MARK_ASSET);
  if (!normal) return std::unexpected(normal.error());
  auto paused = asset_bytes(embedded_assets(), PAUSED_MARK_ASSET);
  if (!paused) return std::unexpected(paused.error());
  return TrayImages{.normal = std::move(*normal), .paused = std::move(*paused)};
}

std::expected<TrayHandles, std::string> build_tray(const std::shared_ptr<AppHandle>& app, const TrayFactory& make_icon,
                                                   std::shared_ptr<Clipboard> clipboard) {
  std::weak_ptr<AppHandle> weak = app;
  TrayCallbacks callbacks{
      [weak](const std::string& id) {
        if (auto strong = weak.lock()) on_tray_menu(*strong, id);
      },
      [weak](const TrayIconEvent& event) {
        if (auto strong = weak.lock()) on_tray_icon(*strong, event);
      },
  };
  auto icon = make_icon(PRODUCT_NAME, std::move(callbacks));
  if (!icon) return std::unexpected(icon.error());

  TrayHandles tray{.icon = *icon, .clipboard = std::move(clipboard)};
  // Each pointer names the handle field to fill; null marks entries that refresh_tray never
  // changes. The status and version texts here stay only until the first refresh.
  const std::vector<std::pair<TrayEntry, TrayItem*>> menu = {
      {{.id = "status", .text = std::string(PRODUCT_NAME), .enabled = false}, &tray.status},
      {separator(), nullptr},
      {{.id = "open", .text = fmt::format("{} öffnen", PRODUCT_NAME), .on_middle_click = true}, nullptr},
      {{.id = "upload", .text = "Unterlagen übertragen…"}, &tray.upload},
      {{.id = "pause", .text = "Pausieren"}, &tray.pause},
      {separator(), nullptr},
      {{.id = "version", .text = fmt::format("Version {}", APP_VERSION), .enabled = false}, &tray.version},
      {{.id = "quit", .text = "Beenden"}, nullptr},
  };
  for (std::size_t i = 0; i < menu.size(); ++i) {
    auto item = tray.icon->insert(i, menu[i].first);
    // A failed insert returns the error with the menu only partly built.
    if (!item) return std::unexpected(item.error());
    if (menu[i].second) *menu[i].second = *item;
  }
  return tray;
}

void refresh_tray(Core& core) {
  // The flag is cleared before the model is taken, so a flag set while this refresh runs stays
  // set.
  core.tray_dirty.store(false);
  auto model = core.tray_state.with([](TrayModelSlot& slot) {
    std::optional<TrayState> taken = std::move(slot.waiting);
    slot.waiting.reset();
    return taken;
  });
  // With no waiting model, an earlier refresh has already applied the newest one.
  if (!model) return;
  auto handles = core.tray.lock();
  // Before build_tray has stored its handles there is nothing to update.
  if (!*handles) return;
  TrayHandles& tray = **handles;
  const AppState& app = model->app;

  // Failures to set a text, a state or the look change nothing a later refresh needs.
  std::string status = status_line(app);
  (void)tray.icon->set_text(tray.status, status);
  (void)tray.icon->set_tooltip(fmt::format("{} {}: {}", PRODUCT_NAME, app.version, status));
  (void)tray.icon->set_text(tray.version, version_line(app));
  (void)tray.icon->set_text(tray.pause, app.paused ? "Fortsetzen" : "Pausieren");
  (void)tray.icon->set_enabled(tray.pause, app.paired && app.auto_import);
  (void)tray.icon->set_enabled(tray.upload, app.paired);

  // The paused look appears only when pausing has an effect, that is paired with auto import on.
  bool paused_look = app.paired && app.auto_import && app.paused;
  // set_look is called only when the look changes; the recorded look is updated even if the call
  // fails.
  if (std::exchange(tray.paused_icon_shown, paused_look) != paused_look)
    (void)tray.icon->set_look(paused_look ? TrayLook::paused : TrayLook::normal);

  static const std::vector<TrayTrip> none;
  // An unpaired app shows no copy entries, which removes any that remain.
  if (auto shown = show_copy_entries(tray, app.paired ? model->trips : none); !shown)
    tray_log().warn("tray codes: {}", shown.error());
}

void on_tray_menu(AppHandle& app, std::string_view id) {
  auto self = app.shared_from_this();
  // "open" and "quit" work without a core; every other entry is ignored while there is none.
  if (id == "open") {
    run_on_main_thread(self, [](AppHandle& a) { open_main_window(a); });
    return;
  }
  if (id == "quit") {
    app.exit(0);
    return;
  }
  auto core = app.core();
  if (!core) return;
  if (id == "upload") {
    run_on_main_thread(self, [](AppHandle& a) { open_main_window(a); });
    core->runtime->spawn("tray_upload_job", tray_upload_job(core));
  } else if (id == "pause") {
    // The current value is read under the state lock and its opposite is applied.
    bool paused = core->state.with([](StoreState& s) { return s.settings.paused; });
    if (auto applied = apply_setting(*core, "paused", !paused); !applied)
      tray_log().warn("pause from the tray: {}", applied.error());
  } else if (id.starts_with(COPY_PREFIX)) {
    // For example, "copy:AB12" copies "AB12".
    copy_reisecode(*core, std::string(id.substr(COPY_PREFIX.size())));
  }
}

void on_tray_icon(AppHandle& app, const TrayIconEvent& event) {
  // Only the release of a left click counts, so a press followed by its release opens the window
  // once.
  if (event.kind != TrayIconEvent::Kind::click || event.button != TrayIconEvent::Button::left ||
      event.state != TrayIconEvent::State::up)
    return;
  run_on_main_thread(app.shared_from_this(), [](AppHandle& a) { open_main_window(a); });
}

Task<> tray_upload_job(std::shared_ptr<Core> core) {
  auto picked = co_await pick_booking_files(core);
  // A successful pick sends no error text; a failed one sends its error.
  emit_show_booking(*core->app, picked ? std::nullopt : std::optional<std::string>(picked.error()));
}

void copy_reisecode(Core& core, const std::string& code) {
  // The clipboard pointer is copied out under the tray lock, and set_text runs after that lock is
  // released.
  auto clipboard = core.tray.with([](std::optional<TrayHandles>& tray) {
    return tray ? tray->clipboard : std::shared_ptr<Clipboard>();
  });
  // When no tray or clipboard exists, the fallback text still shows the code to the user.
  std::expected<void, std::string> copied = std::unexpected(std::string("there is no clipboard"));
  if (clipboard) copied = clipboard->set_text(code);
  std::string text;
  if (copied) {
    text = fmt::format("Reisecode {} kopiert", code);
  } else {
    tray_log().warn("Reisecode not copied: {}", copied.error());
    text = fmt::format("Kopieren ging nicht. Der Reisecode lautet {}", code);
  }
  core.runtime->spawn("copy_confirmation_job", copy_confirmation_job(core.shared_from_this(), std::move(text)));
}

}  // namespace brelvano
