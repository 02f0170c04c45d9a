/*
 * Reports the container in front to the service on a fixed pace. watch_containers keeps one
 * ContainerWatch for its whole life and runs container_pass every interval; each pass reads
 * through the window reader, files failures in the watch, and posts a reading only when it differs
 * from last_sent. A rejected token goes to on_token_rejected; other send failures are logged once
 * until a POST succeeds.
 */
#include "window_auftrag/container_watch.hpp"

#include "app/core.hpp"
#include "app/lists.hpp"
#include "service/api.hpp"
#include "support/debug_text.hpp"
#include "support/log.hpp"
#include "window_auftrag/bridge_switch.hpp"
#include "window_auftrag/container_report.hpp"
#include "window_auftrag/reader_requests.hpp"

namespace brelvano {
namespace {

spdlog::logger& container_log() { return log::to("container_watch"); }

// Not-in-front and dialog failures are silent and keep last_sent; failures outside the listed
// cases are logged only when they differ from the previous pass's.
void note_failure(ContainerWatch& watch, ContainerFailure failure) {
  switch (failure) {
    case ContainerFailure::no_window:
    case ContainerFailure::no_header:
    case ContainerFailure::no_table:
      // The order is gone from the screen: shown again, it is sent again.
      watch.last_sent.reset();
      break;
    case ContainerFailure::not_in_front:
    case ContainerFailure::dialog:
      break;
    default:
      if (watch.last_failure != failure) container_log().info("container not read ({})", failure_name(failure));
  }
  // Recorded in every case, so the next pass compares against it.
  watch.last_failure = failure;
}

}  // namespace

Task<> watch_containers(std::shared_ptr<Core> core) {
  ContainerWatch watch;
  for (;;) {
    co_await sleep(*core->clock, CONTAINER_PASS_INTERVAL);
    co_await container_pass(core, watch);
  }
}

Task<> container_pass(std::shared_ptr<Core> core, ContainerWatch& watch) {
  if (!wants_window_auftrag(*core)) co_return;
  auto answer = co_await ask_container(core->window_reader, CONTAINER_READ_PAUSE, true);
  // No answer at all ends the pass without touching the watch.
  if (!answer) co_return;
  if (!*answer) {
    note_failure(watch, answer->error());
    co_return;
  }
  // A good read clears the last failure, so the same failure coming back is logged again.
  watch.last_failure.reset();
  ContainerSnapshot reading = std::move(**answer);
  if (watch.last_sent == reading) co_return;
  auto token = device_token(*core);
  // Without a token the reading is not recorded, so the next pass sends it.
  if (!token) co_return;

  ApiRequest request = build_request(core->api, "POST", "/containers", token);
  set_json_body(request, serialize_container_rows(reading));
  auto sent = co_await send_and_read<ContainerResponse>(core, std::move(request));
  std::size_t rows = reading.rows.size();
  if (sent) {
    // The service's word goes into the log as data, never as a line of its own.
    container_log().info("container read, {} rows, {}", rows, escape_debug(sent->outcome));
    watch.send_failure_logged = false;
    // last_sent is set only after a successful POST, so a failed send is retried on the next pass.
    watch.last_sent = std::move(reading);
    core->state.with([](StoreState& state) {
      ++state.settings.stats.containers_sent;
      save_settings(state);
    });
    co_return;
  }
  const ApiError& error = sent.error();
  // A rejected token is handed on and neither logged here nor counted in send_failure_logged.
  if (error.kind == ApiErrorKind::unauthorized) {
    on_token_rejected(*core, *token);
    co_return;
  }
  if (watch.send_failure_logged) co_return;
  std::string why = error.kind == ApiErrorKind::offline ? std::string("offline") : escape_debug(error_text(error));
  container_log().info("container read, {} rows, not sent ({})", rows, why);
  watch.send_failure_logged = true;
}

}  // namespace brelvano
