/*
 * Puts together the process's one Core from the passed services and the data folder, and holds
 * small readers over its guarded state. create_core wraps the keyring in a time limit, loads the
 * store and the manual trip, sets up the sources, the API client and the updater entry, and loads
 * the device token last. It also works out the device facts sent to the service: the computer's
 * name, which falls back through COMPUTERNAME, the host name and "Computer", and the system's name
 * from os-release.
 */
#include "app/core.hpp"

#include <fstream>

#include <unistd.h>

#include "app/context.hpp"
#include "app/self_update.hpp"
#include "dock/dock_state.hpp"
#include "platform/processes.hpp"
#include "service/device_token.hpp"
#include "service/limited_keyring.hpp"
#include "support/text.hpp"

namespace brelvano {

std::shared_ptr<Core> create_core(CoreServices services, const std::filesystem::path& data_dir) {
  auto core = std::make_shared<Core>();
  core->app = std::move(services.app);
  core->runtime = std::move(services.runtime);
  core->clock = std::move(services.clock);
  // Also the look-up below: a keyring that hangs must not hold up the start for good.
  // Once it answers again, what it may have done meanwhile is looked at.
  std::weak_ptr<Core> weak = core;
  // Holds only a weak pointer, so the keyring wrapper the Core owns does not keep the Core alive
  // through this callback; once the Core is gone the callback does nothing.
  auto answers_again = [weak] {
    if (auto held = weak.lock()) settle_device_tokens_soon(held, Unlock::leave_locked);
  };
  core->credentials = time_limited(std::move(services.credentials), core->clock->real(CREDENTIAL_TIME_LIMIT),
                                   std::move(answers_again));
  core->proc_root = std::move(services.proc_root);
  core->extractor = std::move(services.extractor);
  core->package = std::move(services.package);
  core->notifier = std::move(services.notifier);
  core->foreign_windows = std::move(services.foreign_windows);
  core->wrapper_places = std::move(services.wrapper_places);
  core->data_dir = data_dir;

  StoreState store = load_store(data_dir);
  // Read before the store is moved into `state`: a recorded agency tells load_device_token that a
  // token is expected in the keyring.
  bool paired_before = store.settings.agency.has_value();
  core->online = !store.settings.outage;
  *core->state.lock() = std::move(store);
  *core->booking.lock() = load_booking(data_dir);
  core->booking_saved = dock_booking_changed;
  core->dock = std::make_unique<Guarded<DockState>>();
  core->dock_geometry = std::make_unique<Guarded<DockGeometry>>();

  core->sources = make_sources();
  // One status per source, at the same index, before the first scan; find_myjack pairs sources[i]
  // with statuses[i].
  core->programs.lock()->statuses.assign(core->sources.size(), SourceStatus{});
  core->api = make_api_client(make_device_info(), *core->clock);
  AppContext context = build_app_context();
  // The loopback rule is applied before the copy, so update_config carries its flag; with no
  // updater entry, update_config keeps its default value.
  allow_local_update_transport(context, core->api.base_url);
  if (auto* updater = find_updater_config(context)) core->update_config = *updater;
  // An empty path when the running executable cannot be found.
  core->program_file = running_executable().value_or(std::filesystem::path());
  core->update_package_limit = UPDATE_PACKAGE_LIMIT;
  core->window_reader = new_window_reader_state(core->clock);

  // Last, with the Core whole: a keyring that answers late tells the Core then.
  load_device_token(core, paired_before);
  return core;
}

bool is_paired(Core& core) {
  // Needs both a token in use and a recorded agency; a token still waiting in a locked keyring
  // leaves in_use empty, so the computer reads as unpaired until it arrives.
  if (!device_token(core)) return false;
  return core.state.with([](StoreState& s) { return s.settings.agency.has_value(); });
}

bool is_setup_finished(Core& core) {
  if (!is_paired(core)) return false;
  // A missing `onboarded` counts as finished; only an explicit false holds the setup back.
  return core.state.with([](StoreState& s) { return s.settings.onboarded.value_or(true); });
}

std::optional<std::string> device_token(Core& core) {
  return core.tokens.with([](DeviceTokens& t) { return t.in_use; });
}

void set_device_token(Core& core, std::optional<std::string> token) {
  core.tokens.with([&](DeviceTokens& t) { t.in_use = std::move(token); });
}

UpdateInfo update_status(Core& core) { return core.update.copy(); }

void clear_session_hashes(Core& core) { core.session_hashes.lock()->clear(); }

std::string computer_name(const char* computername_variable, const std::optional<std::string>& host_name) {
  std::string raw;
  // A COMPUTERNAME that is not valid UTF-8 is passed over for the host name, and so is an invalid
  // host name for "Computer".
  if (computername_variable && is_valid_utf8(computername_variable)) {
    raw = computername_variable;
  } else if (host_name && is_valid_utf8(*host_name)) {
    raw = *host_name;
  } else {
    return "Computer";
  }
  std::string_view name = trim_space(raw);
  while (name.ends_with(".local")) name.remove_suffix(6);
  return name.empty() ? "Computer" : std::string(name);
}

std::optional<std::string> os_long_name(const std::filesystem::path& os_release) {
  std::ifstream file(os_release);
  std::string line;
  while (std::getline(file, line)) {
    if (!line.starts_with("PRETTY_NAME=")) continue;
    // 12 is the length of "PRETTY_NAME=". PRETTY_NAME="Some Linux" gives Some Linux; a value
    // opened with one kind of quote and closed with the other keeps its quotes.
    std::string value = line.substr(12);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    // An empty or non-UTF-8 value moves on to a later PRETTY_NAME line; a missing file reads no
    // line and gives none.
    if (!value.empty() && is_valid_utf8(value)) return value;
  }
  return std::nullopt;
}

std::string os_version(const std::filesystem::path& os_release) { return os_long_name(os_release).value_or("linux"); }

DeviceInfo make_device_info() {
  char host[256] = {};
  std::optional<std::string> host_name;
  // One byte less than the buffer, so the zeroed last byte still ends the string if a long name is
  // cut short.
  if (::gethostname(host, sizeof host - 1) == 0) host_name = std::string(host);
  return DeviceInfo{computer_name(std::getenv("COMPUTERNAME"), host_name), "linux", "x86_64", os_version(),
                    std::string(APP_VERSION)};
}

}  // namespace brelvano
