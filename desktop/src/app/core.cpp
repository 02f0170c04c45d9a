#include "app/core.hpp"

#include <fstream>

#include <unistd.h>

#include "app/context.hpp"
#include "app/self_update.hpp"
#include "dock/dock_state.hpp"
#include "platform/processes.hpp"
#include "service/credentials.hpp"
#include "service/limited_keyring.hpp"
#include "service/pairing.hpp"
#include "support/text.hpp"

namespace brelvano {

std::shared_ptr<Core> create_core(CoreServices services, const std::filesystem::path& data_dir) {
  auto core = std::make_shared<Core>();
  core->app = std::move(services.app);
  core->runtime = std::move(services.runtime);
  core->clock = std::move(services.clock);
  // Also the look-up below: a keyring that hangs must not hold up the start for good.
  std::weak_ptr<Core> weak = core;
  KeyringFollowUps follow_ups{
      .secret_found =
          [weak](std::string_view, std::string_view user, std::string secret) {
            auto held = weak.lock();
            if (held && user == TOKEN_USER) take_keyring_token(held, std::move(secret));
          },
      .answers_again =
          [weak] {
            if (auto held = weak.lock()) keyring_answers_again(held);
          },
  };
  core->credentials = time_limited(std::move(services.credentials), core->clock->real(CREDENTIAL_TIME_LIMIT),
                                   std::move(follow_ups));
  core->proc_root = std::move(services.proc_root);
  core->extractor = std::move(services.extractor);
  core->package = std::move(services.package);
  core->notifier = std::move(services.notifier);
  core->foreign_windows = std::move(services.foreign_windows);
  core->wrapper_places = std::move(services.wrapper_places);
  core->data_dir = data_dir;

  StoreState store = load_store(data_dir);
  bool paired_before = store.settings.agency.has_value();
  core->online = !store.settings.outage;
  *core->state.lock() = std::move(store);
  *core->booking.lock() = load_booking(data_dir);
  core->booking_saved = dock_booking_changed;
  core->dock = std::make_unique<Guarded<DockState>>();
  core->dock_geometry = std::make_unique<Guarded<DockGeometry>>();

  core->sources = make_sources();
  core->programs.lock()->statuses.assign(core->sources.size(), SourceStatus{});
  core->api = make_api_client(make_device_info(), *core->clock);
  AppContext context = build_app_context();
  allow_local_update_transport(context, core->api.base_url);
  if (auto* updater = find_updater_config(context)) core->update_config = *updater;
  core->program_file = running_executable().value_or(std::filesystem::path());
  core->update_package_limit = UPDATE_PACKAGE_LIMIT;
  core->window_reader = new_window_reader_state(core->clock);

  // Last, with the Core whole: a keyring that answers late tells the Core then. A token
  // without an agency cannot be used: an unpaired start removes whatever is kept.
  if (paired_before) {
    auto kept = load_device_token(*core);
    if (kept.replaced) revoke_device_token(core, std::move(*kept.replaced));
  } else {
    delete_device_token(*core);
  }
  return core;
}

bool is_paired(Core& core) {
  if (!device_token(core)) return false;
  return core.state.with([](StoreState& s) { return s.settings.agency.has_value(); });
}

bool is_setup_finished(Core& core) {
  if (!is_paired(core)) return false;
  return core.state.with([](StoreState& s) { return s.settings.onboarded.value_or(true); });
}

std::optional<std::string> device_token(Core& core) { return core.token.copy(); }

void set_device_token(Core& core, std::optional<std::string> token) { *core.token.lock() = std::move(token); }

UpdateInfo update_status(Core& core) { return core.update.copy(); }

void clear_session_hashes(Core& core) { core.session_hashes.lock()->clear(); }

std::string computer_name(const char* computername_variable, const std::optional<std::string>& host_name) {
  std::string raw;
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
    std::string value = line.substr(12);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    if (!value.empty() && is_valid_utf8(value)) return value;
  }
  return std::nullopt;
}

std::string os_version(const std::filesystem::path& os_release) { return os_long_name(os_release).value_or("linux"); }

DeviceInfo make_device_info() {
  char host[256] = {};
  std::optional<std::string> host_name;
  if (::gethostname(host, sizeof host - 1) == 0) host_name = std::string(host);
  return DeviceInfo{computer_name(std::getenv("COMPUTERNAME"), host_name), "linux", "x86_64", os_version(),
                    std::string(APP_VERSION)};
}

}  // namespace brelvano
