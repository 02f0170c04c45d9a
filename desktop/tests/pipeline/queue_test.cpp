#include "pipeline/queue.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>
#include <thread>

#include "app/lists.hpp"
#include "app/main_window.hpp"
#include "service/heartbeat.hpp"
#include "service/service_fixture.hpp"
#include "support/retry_schedule.hpp"
#include "support/sha256.hpp"

extern char** environ;

namespace brelvano::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A one-page PDF's worth of bytes; the service does not look inside.
std::string document_bytes(const std::string& name) {
  std::string bytes = "%PDF-1.4\n% " + name + "\n";
  bytes.resize(2048, ' ');
  return bytes;
}

// Puts a document into the outbox and the queue as the intake does.
std::string queue_document(Core& core, const std::string& name, std::int64_t file_time,
                           std::optional<std::string> folder = std::nullopt) {
  std::string bytes = document_bytes(name);
  std::string sha = sha256_hex(bytes);
  fs::create_directories(core.data_dir / "outbox");
  write_file(core.data_dir / "outbox" / (sha + ".pdf"), bytes);
  enqueue_document(core, sha, {name, folder, std::nullopt, file_time, FolderOrigin::downloads}, sha + ".pdf");
  return sha;
}

std::vector<std::string> uploaded_names(TestService& service) {
  std::vector<std::string> names;
  for (const auto& request : service.requests("POST", api("/documents")))
    if (const auto* part = request.part("fileName")) names.push_back(part->data);
  return names;
}

struct Queue : ServiceFixture {
  void SetUp() override {
    start(0.01);
    token = pair_with_service();
  }
  void run_loop() { spawn_forever("upload queue", upload_queue_loop(core)); }
  std::vector<QueueItem> queued() { return core->state.lock()->queue; }
  ActivityItem activity(const std::string& id) {
    auto state = core->state.lock();
    for (const auto& item : state->activity)
      if (item.id == id) return item;
    return {};
  }
  // The window shown on the UI thread (the test runs what was posted to it).
  bool window_opened() {
    return eventually([&] {
      test->app->run_posted();
      return test->app->window_exists(MAIN_WINDOW);
    });
  }
  bool queue_empty() {
    return eventually([&] { return queued().empty(); });
  }
  std::string token;
  // Delays seen by an observer of the events (which lives as long as the loop).
  Guarded<std::vector<std::pair<std::int64_t, std::int64_t>>> delays;  // next attempt, seen at
};

TEST_F(Queue, OldestFileFirstAndEqualTimesInQueueOrder) {
  queue_document(*core, "c.pdf", 3000);
  queue_document(*core, "a.pdf", 1000);
  queue_document(*core, "b1.pdf", 2000);
  queue_document(*core, "b2.pdf", 2000);
  queue_document(*core, "early.pdf", -5);
  run_loop();
  ASSERT_TRUE(service.wait_for_requests("POST", api("/documents"), 5, 20s));
  EXPECT_EQ(uploaded_names(service), (std::vector<std::string>{"early.pdf", "a.pdf", "b1.pdf", "b2.pdf", "c.pdf"}));
  ASSERT_TRUE(queue_empty());
  EXPECT_TRUE(eventually([&] { return core->state.lock()->settings.stats.sent == 5; }));
  // The last copy goes after the bookkeeping of its upload.
  EXPECT_TRUE(eventually([&] { return fs::is_empty(core->data_dir / "outbox"); }));
}

TEST_F(Queue, ADocumentFailingForEverDoesNotHoldBackTheOthers) {
  // The real clock: the failing one's next attempt is 15 s away, far beyond the others.
  start(1.0);
  token = pair_with_service();
  service.with_state([](ServiceState& s) { s.failing_documents.insert("kaputt.pdf"); });
  queue_document(*core, "kaputt.pdf", 1000);
  std::vector<std::string> others{"a.pdf", "b.pdf", "c.pdf", "d.pdf", "e.pdf"};
  for (std::size_t i = 0; i < others.size(); ++i) queue_document(*core, others[i], 2000 + std::int64_t(i));
  run_loop();
  ASSERT_TRUE(eventually([&] { return queued().size() == 1; }));
  std::vector<std::string> expected{"kaputt.pdf"};
  expected.insert(expected.end(), others.begin(), others.end());
  EXPECT_EQ(uploaded_names(service), expected);
  EXPECT_EQ(queued()[0].file_name, "kaputt.pdf");
  EXPECT_EQ(queued()[0].attempts, 1u);
  EXPECT_EQ(core->state.lock()->settings.stats.sent, others.size());
}

TEST_F(Queue, ASecondIntakeOfTheSameBytesLeavesNoStrayCopy) {
  std::string sha = queue_document(*core, "Reise.pdf", 1000);
  fs::path copy = core->data_dir / "outbox" / (sha + ".pdf");
  DocumentDetails again{"Reise (1).pdf", std::nullopt, std::nullopt, 1000, FolderOrigin::downloads};
  // Its copy took the name of the queued one's: it stays for the upload.
  ASSERT_TRUE(enqueue_document(*core, sha, again, sha + ".pdf"));
  EXPECT_EQ(queued().size(), 1u);
  EXPECT_TRUE(fs::exists(copy));

  run_loop();
  ASSERT_TRUE(queue_empty());
  ASSERT_TRUE(eventually([&] { return !fs::exists(copy); }));
  // The first one was uploaded before the second came with its copy.
  write_file(copy, document_bytes("Reise.pdf"));
  ASSERT_TRUE(enqueue_document(*core, sha, again, sha + ".pdf"));
  EXPECT_TRUE(queued().empty());
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_EQ(service.requests("POST", api("/documents")).size(), 1u);
}

TEST_F(Queue, AnAnswerAfterThePairingWasForgottenChangesNothing) {
  struct Case {
    std::optional<Reply> reply;  // none: the service takes the document
    bool paired_again;
  };
  const Case cases[] = {{std::nullopt, false}, {Reply::error(503, std::nullopt), true}};
  run_loop();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(++n);
    if (!is_paired(*core)) token = pair_with_service();
    // The service holds its answer until the pairing is gone.
    auto held = std::make_shared<std::promise<void>>();
    auto arrived = std::make_shared<std::atomic<bool>>(false);
    service.on_request([held = held->get_future().share(), arrived](const Request& request, const Reply&) {
      if (request.path != api("/documents")) return;
      *arrived = true;
      held.wait();
    });
    if (c.reply) service.script("POST", api("/documents"), *c.reply);
    queue_document(*core, fmt::format("Reise-{}.pdf", n), 1000);
    ASSERT_TRUE(eventually([&] { return arrived->load(); }));
    forget_pairing(*core);
    if (c.paired_again) token = pair_with_service();
    test->app->clear_events();
    held->set_value();
    // The loop publishes the state once it has booked the answer.
    ASSERT_TRUE(test->app->wait_for_events("state-changed", 1, 20s));
    EXPECT_TRUE(core->state.lock()->activity.empty());
    EXPECT_TRUE(test->app->payloads("activity").empty());
    EXPECT_TRUE(test->app->payloads("new-trip").empty());
    EXPECT_FALSE(core->state.lock()->settings.last_transfer_at);
    EXPECT_EQ(core->state.lock()->settings.stats.sent, 0u);
    EXPECT_TRUE(test->notifier->shown().empty());
    EXPECT_TRUE(queued().empty());
    service.on_request(nullptr);
  }
}

TEST_F(Queue, BusyServiceBacksOffFifteenThirtySixtySeconds) {
  // A slower clock: a busy machine's scheduling lag stays small in program time.
  start(0.1);
  token = pair_with_service();
  test->app->watch_emits([this](std::string_view event) {
    if (event != "activity") return;
    auto state = core->state.lock();
    if (!state->queue.empty() && state->queue[0].attempts > 0)
      delays.lock()->push_back({state->queue[0].next_attempt_at, core->clock->now_ms()});
  });
  service.script("POST", api("/documents"), Reply::error(503, std::nullopt), 0);
  std::string sha = queue_document(*core, "Reise.pdf", 1000, "/home/agency/Reisen");
  std::string id = queued().at(0).id;
  run_loop();
  // Each postponement is stored, then shown: wait for the third entry.
  ASSERT_TRUE(eventually([&] { return delays.lock()->size() >= 3; }));
  service.clear_scripts();
  auto stored = rec::parse<std::vector<QueueItem>>(read_file(core->data_dir / "queue.json"));
  ASSERT_TRUE(stored);
  EXPECT_GE(stored->at(0).attempts, 3u);
  auto seen = delays.copy();
  ASSERT_GE(seen.size(), 3u);
  const std::int64_t expected[] = {15000, 30000, 60000};
  for (std::size_t i = 0; i < 3; ++i) {
    // Program milliseconds. Seen after the postponement, the wait is at most the
    // delay; each postponement comes after the previous wait ended, so the next time
    // lies at least the delay past the previous one. A busy machine only adds (to
    // the time between the postponement and its event, hence the wide lower bound).
    auto [next, seen_at] = seen[i];
    EXPECT_LE(next - seen_at, expected[i]) << i;
    EXPECT_GE(next - seen_at, expected[i] / 2) << i;
    if (i > 0) {
      EXPECT_GE(next - seen[i - 1].first, expected[i]) << i;
    }
  }
  EXPECT_EQ(activity(id).status, TransferStatus::queued);
  EXPECT_EQ(activity(id).message, UNREACHABLE_SENTENCE);
  EXPECT_TRUE(core->online.load()) << "the service answered";
  core->state.lock()->queue.at(0).next_attempt_at = 0;
  core->queue_wake.raise();

  // The next answer is a success: one sent, the item and its copy gone.
  ASSERT_TRUE(queue_empty());
  ASSERT_TRUE(eventually([&] { return activity(id).status == TransferStatus::created; }));
  EXPECT_EQ(core->state.lock()->settings.stats.sent, 1u);
  EXPECT_EQ(core->state.lock()->settings.folder_stats.at("/home/agency/Reisen").sent, 1u);
  // The copy goes after the item has left the queue and its activity is stored.
  EXPECT_TRUE(eventually([&] { return !fs::exists(core->data_dir / "outbox" / (sha + ".pdf")); }));
  EXPECT_EQ(activity(id).status, TransferStatus::created);
  EXPECT_EQ(activity(id).message, "Neue Reise angelegt.") << "the service's blank message";
}

TEST_F(Queue, RefusedDocumentIsFailedWithTheServiceTextAndItsCopyDeleted) {
  service.script("POST", api("/documents"), Reply::error(404, "Dieses Dokument gehört zu keinem Reisebüro."));
  std::string sha = queue_document(*core, "Reise.pdf", 1000);
  std::string id = queued().at(0).id;
  run_loop();
  ASSERT_TRUE(queue_empty());
  ASSERT_TRUE(eventually([&] { return activity(id).status == TransferStatus::failed; }));
  EXPECT_EQ(activity(id).message, "Dieses Dokument gehört zu keinem Reisebüro.");
  // The copy goes after the item has left the queue and its activity is stored.
  EXPECT_TRUE(eventually([&] { return !fs::exists(core->data_dir / "outbox" / (sha + ".pdf")); }));
  EXPECT_EQ(core->state.lock()->settings.stats.failed, 1u);
  EXPECT_EQ(core->state.lock()->settings.stats.sent, 0u);
  EXPECT_NE(log.text().find("upload of " + sha.substr(0, 12) + " refused: 404"), std::string::npos);
}

TEST_F(Queue, RejectedTokenUnpairsAndEmptiesTheQueue) {
  service.script("POST", api("/documents"), Reply::error(401, std::nullopt));
  std::string sha = queue_document(*core, "Reise.pdf", 1000);
  run_loop();
  // Forgetting the pairing drops the token first, then the queue and its copies.
  ASSERT_TRUE(eventually([&] {
    return !device_token(*core) && queued().empty() && !fs::exists(core->data_dir / "outbox" / (sha + ".pdf"));
  }));
  EXPECT_FALSE(is_paired(*core));
  EXPECT_EQ(core->state.lock()->settings.stats.failed, 0u);
  EXPECT_TRUE(window_opened());
}

TEST_F(Queue, CreatedTripRaisesNewTripAndBringsTheWindowForward) {
  queue_document(*core, "Reise.pdf", 1000);
  run_loop();
  ASSERT_TRUE(test->app->wait_for_events("new-trip", 1, 20s));
  auto item = rec::parse<ActivityItem>(test->app->payloads("new-trip").at(0));
  ASSERT_TRUE(item);
  EXPECT_EQ(item->status, TransferStatus::created);
  ASSERT_TRUE(item->trip);
  EXPECT_EQ(core->new_trips.lock()->size(), 1u);
  EXPECT_TRUE(window_opened());

  // Updated trips show their toast only; a window that lost the focus asks for attention.
  service.with_state([](ServiceState& s) { s.document_outcome = "updated"; });
  test->app->set_focused(MAIN_WINDOW, false);
  test->app->clear_events();
  queue_document(*core, "Reise-2.pdf", 2000);
  ASSERT_TRUE(queue_empty());
  ASSERT_TRUE(test->app->wait_for_events("activity", 2, 20s));
  test->app->run_posted();
  EXPECT_TRUE(test->app->payloads("new-trip").empty());

  service.with_state([](ServiceState& s) { s.document_outcome = "created"; });
  queue_document(*core, "Reise-3.pdf", 3000);
  ASSERT_TRUE(test->app->wait_for_events("new-trip", 1, 20s));
  EXPECT_TRUE(eventually([&] {
    test->app->run_posted();
    auto windows = test->app->window_log();
    return windows.back() == "attention main";
  }));
}

TEST_F(Queue, NoNewTripBeforeSetupIsFinished) {
  core->state.lock()->settings.onboarded = false;
  queue_document(*core, "Reise.pdf", 1000);
  run_loop();
  ASSERT_TRUE(queue_empty());
  ASSERT_TRUE(test->app->wait_for_events("activity", 2, 20s));
  EXPECT_TRUE(test->app->payloads("new-trip").empty());
  test->app->run_posted();
  EXPECT_FALSE(test->app->window_exists(MAIN_WINDOW));
}

TEST_F(Queue, UnreadableCopyWaitsAndAVanishedOneIsGone) {
  // The vanished one is older: the oldest item holds back the ones behind it.
  std::string kept = queue_document(*core, "kept.pdf", 2000);
  std::string gone = queue_document(*core, "gone.pdf", 1000);
  std::string kept_id = queued().at(0).id;
  std::string gone_id = queued().at(1).id;
  // A copy that exists but cannot be read (a folder stands in its place).
  fs::remove(core->data_dir / "outbox" / (kept + ".pdf"));
  fs::create_directory(core->data_dir / "outbox" / (kept + ".pdf"));
  fs::remove(core->data_dir / "outbox" / (gone + ".pdf"));
  run_loop();
  ASSERT_TRUE(eventually([&] { return queued().size() == 1 && queued()[0].attempts >= 1; }));
  ASSERT_TRUE(eventually([&] { return activity(kept_id).message != QUEUED_MESSAGE; }));
  EXPECT_EQ(queued()[0].id, kept_id);
  EXPECT_TRUE(fs::exists(core->data_dir / "outbox" / (kept + ".pdf")));
  EXPECT_EQ(activity(kept_id).status, TransferStatus::queued);
  EXPECT_TRUE(activity(kept_id).message.starts_with("Die Datei konnte nicht gelesen werden ("));
  EXPECT_EQ(activity(gone_id).status, TransferStatus::failed);
  EXPECT_EQ(activity(gone_id).message, "Die Datei ist nicht mehr vorhanden.");
  auto stats = core->state.lock()->settings.stats;
  EXPECT_EQ(stats.failed, 0u);
  EXPECT_EQ(stats.sent, 0u);
  EXPECT_TRUE(service.requests("POST", api("/documents")).empty());
}

// A retry time stored by a clock that ran ahead (or before the clock was set back)
// counts as the longest delay from now, and is stored so: no document waits for days.
TEST_F(Queue, ARetryTimeBeyondTheLongestDelayCountsAsThatDelay) {
  struct Case {
    const char* name;
    std::int64_t ahead_ms;
    bool limited;
  };
  const Case cases[] = {
      {"drei-tage.pdf", 3 * 86'400'000LL, true},
      {"siebzig-minuten.pdf", 4'200'000, true},
      {"fuenfzig-minuten.pdf", 3'000'000, false},
  };
  std::int64_t before = core->clock->now_ms();
  for (const auto& c : cases) queue_document(*core, c.name, 1000);
  core->state.with([&](StoreState& s) {
    for (std::size_t i = 0; i < s.queue.size(); ++i) {
      s.queue[i].attempts = 9;
      s.queue[i].next_attempt_at = before + cases[i].ahead_ms;
    }
    save_queue(s);
  });
  run_loop();
  auto stored = [&] { return rec::parse<std::vector<QueueItem>>(read_file(core->data_dir / "queue.json")); };
  ASSERT_TRUE(eventually([&] {
    auto queue = stored();
    return queue && queue->size() == 3 && queue->at(0).next_attempt_at < before + cases[0].ahead_ms;
  }));
  std::int64_t after = core->clock->now_ms();
  auto queue = *stored();
  for (std::size_t i = 0; i < queue.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    if (c.limited) {
      EXPECT_GE(queue[i].next_attempt_at, before + 3'600'000);
      EXPECT_LE(queue[i].next_attempt_at, after + 3'600'000);
    } else {
      EXPECT_EQ(queue[i].next_attempt_at, before + c.ahead_ms);
    }
  }
  // An hour later every one of them goes.
  test->clock->jump_wall(3601s);
  core->queue_wake.raise();
  EXPECT_TRUE(queue_empty());
  EXPECT_EQ(service.requests("POST", api("/documents")).size(), 3u);
}

// A real outage: the service hangs on one document (its upload is cut for not moving),
// then answers nothing at all, the status poll included. Once it is back every queued
// document goes at once, the cut one too, and one whose upload failed after the poll.
TEST_F(Queue, OfflineWaitsForTheConnectionAndComesBackAtOnce) {
  start(1.0);  // the retries, 15 s away, are not reached here
  token = pair_with_service();
  core->api.stall_limit = 1s;
  service.script("POST", api("/documents"), Reply::empty(200).after(std::chrono::hours(1)));
  queue_document(*core, "haengt.pdf", 1000);
  run_loop();
  ASSERT_TRUE(eventually([&] { return queued().at(0).attempts == 1; }));
  EXPECT_FALSE(core->online.load());
  service.set_unreachable(true);
  EXPECT_EQ(await(poll_status(core)), PollResult::retry);
  queue_document(*core, "Reise.pdf", 2000);
  std::string id = queued().at(1).id;
  // The item is saved before its activity entry is rewritten: wait for the entry.
  ASSERT_TRUE(eventually([&] { return activity(id).message == "Wartet auf die Internetverbindung."; }));
  EXPECT_GE(queued().at(1).attempts, 1u);
  service.set_unreachable(false);
  EXPECT_EQ(await(poll_status(core)), PollResult::polled);
  EXPECT_TRUE(core->online.load());
  ASSERT_TRUE(eventually([&] { return queued().empty(); }, 5s));
  EXPECT_EQ(service.with_state([](ServiceState& s) { return s.documents.size(); }), 2u);
}

// The service reads one document and closes the connection without an answer, every
// time, while it answers the status poll. That upload counts as offline, and the poll
// it sets off finds the service reachable at once: the document keeps its own retry
// time (15, 30, 60 s ...) and the others go first. It once became due again at once
// each time and went up hundreds of times in two minutes, filling the log.
TEST_F(Queue, ADocumentTheServiceDropsKeepsItsRetryTimeWhileThePollAnswers) {
  start(0.05);  // two minutes of the program's time in six seconds
  token = pair_with_service();
  service.with_state([](ServiceState& s) { s.dropped_documents.insert("verschluckt.pdf"); });
  queue_document(*core, "verschluckt.pdf", 1000);
  for (int i = 0; i < 3; ++i) queue_document(*core, fmt::format("Reise-{}.pdf", i), 2000 + i);
  std::size_t logged_before = log.text().size();
  spawn_forever("heartbeat", heartbeat_loop(core));
  run_loop();
  std::this_thread::sleep_for(core->clock->real(2min));
  auto names = uploaded_names(service);
  auto dropped = std::count(names.begin(), names.end(), "verschluckt.pdf");
  EXPECT_GE(dropped, 2);
  EXPECT_LE(dropped, 5) << "tried at 0, 15, 45 and 105 s";
  EXPECT_EQ(service.with_state([](ServiceState& s) { return s.documents.size(); }), 3u);
  std::string logged = log.text().substr(logged_before);
  EXPECT_LE(std::count(logged.begin(), logged.end(), '\n'), 40) << logged;
}

// The service reads the oldest document and never answers: the stall limit cuts its
// upload, which counts as offline. The next answer brings the service back online;
// the cut one keeps its own retry time and the others go first. It once became due
// with them and went first again, each time, so every document behind it waited a
// stall limit more.
TEST_F(Queue, AnUploadCutForNotMovingDoesNotGoFirstWhenTheServiceIsBack) {
  start(1.0);  // its retry, 15 s away, is never reached here
  token = pair_with_service();
  core->api.stall_limit = 1s;
  service.script("POST", api("/documents"), Reply::empty(200).after(std::chrono::hours(1)));
  queue_document(*core, "haengt.pdf", 1000);
  for (int i = 0; i < 3; ++i) queue_document(*core, fmt::format("Reise-{}.pdf", i), 2000 + i);
  run_loop();
  ASSERT_TRUE(service.wait_for_requests("POST", api("/documents"), 4, 20s));
  ASSERT_TRUE(eventually([&] { return queued().size() == 1; }));
  EXPECT_EQ(uploaded_names(service), (std::vector<std::string>{"haengt.pdf", "Reise-0.pdf", "Reise-1.pdf", "Reise-2.pdf"}));
  EXPECT_TRUE(core->online.load());
  QueueItem cut = queued().at(0);
  EXPECT_EQ(cut.file_name, "haengt.pdf");
  EXPECT_EQ(cut.attempts, 1u);
  EXPECT_GT(cut.next_attempt_at, core->clock->now_ms()) << "its retry time was kept";
}

struct DropCase {
  const char* name;
  int dropped;  // read and dropped unanswered, every time
  int busy;     // answered 500, every time
  int taken;
  bool after_outage;  // saved while the service was away, the status poll failing too
};

struct DroppedUploads : Queue, ::testing::WithParamInterface<DropCase> {};

// Many documents the service reads and drops unanswered, every time, while it answers
// the status poll: each dropped upload makes it count as unreachable, and the next poll
// finds it back. Every document keeps its own retry times (15, 30, 60 s ...), also one
// that failed while the service already counted as unreachable or that the service
// answered busy, and the others arrive. They once came in bursts, the same document
// several times a second, each burst pushing its next try further out.
TEST_P(DroppedUploads, EachDocumentKeepsItsRetrySchedule) {
  const DropCase& c = GetParam();
  start(0.05);  // two minutes of the program's time in six seconds
  token = pair_with_service();
  // Saved at once, the roles taking turns in the order of their file times.
  const std::pair<std::string_view, int> roles[] = {
      {"verschluckt", c.dropped}, {"beschaeftigt", c.busy}, {"Reise", c.taken}};
  std::vector<std::string> names;
  for (int round = 0; int(names.size()) < c.dropped + c.busy + c.taken; ++round) {
    for (auto [role, count] : roles)
      if (round < count) names.push_back(fmt::format("{}-{}.pdf", role, round));
  }
  service.with_state([&](ServiceState& s) {
    for (const auto& name : names) {
      if (name.starts_with("verschluckt")) s.dropped_documents.insert(name);
      if (name.starts_with("beschaeftigt")) s.failing_documents.insert(name);
    }
  });
  if (c.after_outage) {
    service.set_unreachable(true);
    EXPECT_EQ(await(poll_status(core)), PollResult::retry);
  }
  for (std::size_t i = 0; i < names.size(); ++i) queue_document(*core, names[i], 1000 + std::int64_t(i));
  run_loop();
  if (c.after_outage) {
    ASSERT_TRUE(eventually([&] {
      auto queue = queued();
      return std::all_of(queue.begin(), queue.end(), [](const QueueItem& item) { return item.attempts > 0; });
    }));
    service.set_unreachable(false);
  }
  spawn_forever("heartbeat", heartbeat_loop(core));
  // Counted from the outage's end, which makes every one due at once: on a busy machine
  // the first one's scheduled second try can come before it.
  ASSERT_TRUE(eventually([&] { return !core->state.lock()->settings.outage; }));
  auto from = std::chrono::steady_clock::now();
  std::this_thread::sleep_until(from + core->clock->real(2min));

  auto times = upload_times(service.requests("POST", api("/documents")), from, core->clock->scale());
  EXPECT_EQ(retry_schedule_breaks(times), std::vector<std::string>{});
  for (const auto& name : names) {
    auto tries = times[name].size();
    if (name.starts_with("Reise"))
      EXPECT_EQ(tries, 1u) << name;
    else
      EXPECT_GE(tries, c.after_outage ? 1u : 2u) << name << " waits far longer than its retry time";
  }
  EXPECT_EQ(service.with_state([](ServiceState& s) { return s.documents.size(); }), std::size_t(c.taken));
}

INSTANTIATE_TEST_SUITE_P(Queue, DroppedUploads,
                         ::testing::Values(DropCase{"TwentyDroppedOneBusyFourTaken", 20, 1, 4, false},
                                           DropCase{"AllTwelveDropped", 12, 0, 0, false},
                                           DropCase{"TenDroppedAfterAnOutage", 10, 0, 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(QueueTexts, ToastPerStatusAndTrip) {
  Trip full{"t1", "Mallorca-Reise", std::string("  "), std::nullopt, std::string(" MX7K2 "), std::nullopt, std::nullopt};
  Trip named{"t2", "", std::string("Kreta"), std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  Trip coded{"t3", " ", std::nullopt, std::nullopt, std::string("AB12"), std::nullopt, std::nullopt};
  struct Case {
    TransferStatus status;
    std::optional<Trip> trip;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {TransferStatus::created, full, "Neue Reise übernommen: Mallorca-Reise · Reisecode MX7K2"},
      {TransferStatus::updated, named, "Reise aktualisiert: Kreta"},
      {TransferStatus::created, coded, "Neue Reise übernommen · Reisecode AB12"},
      {TransferStatus::updated, std::nullopt, "Reise aktualisiert."},
      {TransferStatus::attached, full, std::nullopt},
      {TransferStatus::duplicate, full, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(transfer_toast_text(c.status, c.trip), c.text);
  EXPECT_EQ(default_status_message(TransferStatus::attached), "Zur Reise hinzugefügt.");
  EXPECT_EQ(short_sha("abc"), "abc");
  EXPECT_EQ(short_sha(std::string(64, 'f')), std::string(12, 'f'));
}

// A clock handed to a child process as text: it goes on from the same origin there.
std::string clock_text(const Clock& clock) {
  return fmt::format("{} {} {}", clock.scale(), clock.origin_steady().time_since_epoch().count(),
                     clock.origin_wall_ms());
}

std::shared_ptr<Clock> clock_of(const std::string& text) {
  std::istringstream in(text);
  double scale = 1.0;
  Clock::Duration::rep steady = 0;
  std::int64_t wall = 0;
  in >> scale >> steady >> wall;
  return std::make_shared<Clock>(scale, Clock::Instant(Clock::Duration(steady)), wall);
}

// The other side of the kill tests: a program that serves the queue of the data
// folder it is given until it is killed; on the clock it is given, if any, and with
// the status polls when asked for.
TEST(QueueChild, ServesUntilKilled) {
  const char* data = std::getenv("BRELVANO_QUEUE_CHILD");
  if (!data) GTEST_SKIP() << "run by the kill tests";
  const char* clock = std::getenv("BRELVANO_QUEUE_CLOCK");
  TestCore test(data, clock ? clock_of(clock) : std::make_shared<Clock>(0.01));
  test.pair(std::getenv("BRELVANO_QUEUE_TOKEN"));
  test.core->api.device = TEST_DEVICE;
  test.runtime->spawn("upload queue", upload_queue_loop(test.core));
  if (std::getenv("BRELVANO_QUEUE_POLLS")) test.runtime->spawn("heartbeat", heartbeat_loop(test.core));
  for (;;) std::this_thread::sleep_for(1s);
}

pid_t spawn_child(const fs::path& data, const std::string& token, const Clock* clock = nullptr, bool polls = false) {
  ScopedEnv child("BRELVANO_QUEUE_CHILD", data.string());
  ScopedEnv child_token("BRELVANO_QUEUE_TOKEN", token);
  ScopedEnv child_clock("BRELVANO_QUEUE_CLOCK", clock ? std::optional(clock_text(*clock)) : std::nullopt);
  ScopedEnv child_polls("BRELVANO_QUEUE_POLLS", polls ? std::optional<std::string>("1") : std::nullopt);
  std::string self = fs::read_symlink("/proc/self/exe");
  std::string filter = "--gtest_filter=QueueChild.ServesUntilKilled";
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
  return pid;
}

void kill_child(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// Serves the queue of `data` in a child, with the status polls, and kills it once
// queue.json holds `count` items that each failed `attempts` times (not during an
// upload, which the next start would rightly serve again at once). False when they
// never did.
bool serve_until_failed(const fs::path& data, const std::string& token, const Clock& clock, std::size_t count,
                        std::uint32_t attempts) {
  pid_t pid = spawn_child(data, token, &clock, true);
  if (pid <= 0) return false;
  bool failed = eventually(
      [&] {
        auto queue = rec::parse<std::vector<QueueItem>>(read_file(data / "queue.json"));
        return queue && queue->size() == count &&
               std::ranges::all_of(*queue, [&](const QueueItem& item) { return item.attempts >= attempts; });
      },
      60s);
  kill_child(pid);
  return failed;
}

// Every state file parses as a whole.
void expect_whole_state_files(const fs::path& data) {
  for (const auto& entry : fs::directory_iterator(data)) {
    std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.ends_with(".bad")) << name;
    if (!name.ends_with(".json")) continue;
    EXPECT_TRUE(rec::Json::accept(read_file(entry.path()))) << name;
  }
}

TEST_F(Queue, KilledAtAnyMomentNothingIsLost) {
  // The service keeps each document a moment before it answers, so kills land
  // between its receipt and the program's bookkeeping too.
  service.on_request([](const Request&, const Reply&) { std::this_thread::sleep_for(15ms); });
  std::vector<std::string> keys;
  for (int i = 0; i < 24; ++i) keys.push_back(queue_document(*core, fmt::format("Reise-{}.pdf", i), 1000 + i));
  fs::path data = core->data_dir;
  // The test's own Core leaves the folder to the child processes.
  test.reset();
  core.reset();

  std::mt19937 random(20251214);
  std::uniform_int_distribution<int> pause(20, 700);
  auto check = [&]() -> std::size_t {
    expect_whole_state_files(data);
    auto queue = rec::parse<std::vector<QueueItem>>(read_file(data / "queue.json"));
    EXPECT_TRUE(queue);
    if (!queue) return 0;
    auto received = service.with_state([](ServiceState& s) {
      std::set<std::string> keys;
      for (const auto& d : s.documents) keys.insert(d.sha256);
      return keys;
    });
    for (const auto& key : keys) {
      bool queued = std::any_of(queue->begin(), queue->end(), [&](const QueueItem& q) { return q.sha256 == key; });
      bool with_copy = fs::exists(data / "outbox" / (key + ".pdf"));
      EXPECT_TRUE(received.contains(key) || (queued && with_copy)) << key << " lost";
      if (queued) {
        EXPECT_TRUE(with_copy) << key << " queued without its copy";
      }
    }
    return queue->size();
  };
  std::size_t left = keys.size();
  for (int round = 0; round < 40 && left > 0; ++round) {
    pid_t pid = spawn_child(data, token);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
    kill_child(pid);
    left = check();
  }
  // At the end one run that is not interrupted delivers the rest.
  pid_t pid = spawn_child(data, token);
  ASSERT_GT(pid, 0);
  bool emptied = eventually([&] {
    auto queue = rec::parse<std::vector<QueueItem>>(read_file(data / "queue.json"));
    return queue && queue->empty();
  });
  kill_child(pid);
  EXPECT_TRUE(emptied);
  check();
  auto received = service.with_state([](ServiceState& s) {
    std::set<std::string> keys;
    for (const auto& d : s.documents) keys.insert(d.sha256);
    return keys;
  });
  for (const auto& key : keys) EXPECT_TRUE(received.contains(key)) << key;
}

// Twenty documents the service drops unanswered, every time, while it answers the
// status poll; the program is killed after their third tries and started again, and
// one more such document comes 10 s later. Each of the twenty keeps its retry times
// across the kill: its fourth try comes 60 s after its third. They once all went
// again at once, as soon as the first failure after the start was followed by a good
// poll, each spending an attempt and pushing its later tries out.
TEST_F(Queue, RetryTimesOutliveAKill) {
  auto clock = std::make_shared<Clock>(0.05);  // three minutes of the program's time in nine seconds
  start(clock);
  token = pair_with_service();
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) names.push_back(fmt::format("verschluckt-{}.pdf", i));
  service.with_state([&](ServiceState& s) {
    for (const auto& name : names) s.dropped_documents.insert(name);
    s.dropped_documents.insert("verschluckt-spaeter.pdf");
  });
  for (std::size_t i = 0; i < names.size(); ++i) queue_document(*core, names[i], 1000 + std::int64_t(i));
  fs::path data = core->data_dir;
  test.reset();  // the folder is the child's now
  core.reset();

  auto from = std::chrono::steady_clock::now();
  auto times = [&] { return upload_times(service.requests("POST", api("/documents")), from, clock->scale()); };
  ASSERT_TRUE(serve_until_failed(data, token, *clock, names.size(), 3));

  start(clock);
  test->pair(token);
  run_loop();
  spawn_forever("heartbeat", heartbeat_loop(core));
  std::this_thread::sleep_for(clock->real(10s));
  queue_document(*core, "verschluckt-spaeter.pdf", 5000);
  // Each of the twenty tried a fourth time, 60 s after its third, and the late one twice.
  EXPECT_TRUE(eventually(
      [&] {
        auto now = times();
        return now["verschluckt-spaeter.pdf"].size() >= 2 &&
               std::ranges::all_of(names, [&](const std::string& name) { return now[name].size() >= 4; });
      },
      60s))
      << "a document waits far longer than its retry time";
  EXPECT_EQ(retry_schedule_breaks(times()), std::vector<std::string>{});
}

// The service is away, the status poll failing too, while five documents are tried
// five times (their next tries 300 s later); the program is killed, the service comes
// back and the program starts again. Its first good poll ends the outage noted before
// the kill, as in a run that kept going: every document goes at once. They once each
// waited out their stored time. The outage ends once: a document the service drops
// after that keeps its own retry times.
TEST_F(Queue, AnOutageOnRecordEndsAtTheFirstGoodPollAfterARestart) {
  auto clock = std::make_shared<Clock>(0.05);  // the outage's four minutes in twelve seconds
  start(clock);
  token = pair_with_service();
  std::vector<std::string> names;
  for (int i = 0; i < 5; ++i) names.push_back(fmt::format("Reise-{}.pdf", i));
  for (std::size_t i = 0; i < names.size(); ++i) queue_document(*core, names[i], 1000 + std::int64_t(i));
  fs::path data = core->data_dir;
  test.reset();  // the folder is the child's now
  core.reset();

  service.set_unreachable(true);
  ASSERT_TRUE(serve_until_failed(data, token, *clock, names.size(), 5));

  service.set_unreachable(false);
  start(clock);
  test->pair(token);
  auto from = std::chrono::steady_clock::now();
  run_loop();
  spawn_forever("heartbeat", heartbeat_loop(core));
  ASSERT_TRUE(queue_empty());
  auto times = upload_times(service.requests("POST", api("/documents")), from, clock->scale());
  for (const auto& name : names) {
    ASSERT_EQ(times[name].size(), 1u) << name;
    EXPECT_LT(times[name][0], 120.0) << name << " waited out its stored time";
  }
  EXPECT_FALSE(core->state.lock()->settings.outage);

  service.with_state([](ServiceState& s) { s.dropped_documents.insert("verschluckt.pdf"); });
  auto dropped_from = std::chrono::steady_clock::now();
  queue_document(*core, "verschluckt.pdf", 9000);
  std::this_thread::sleep_for(clock->real(1min));
  times = upload_times(service.requests("POST", api("/documents")), dropped_from, clock->scale());
  EXPECT_GE(times["verschluckt.pdf"].size(), 2u);
  EXPECT_EQ(retry_schedule_breaks(times), std::vector<std::string>{});
}

}  // namespace
}  // namespace brelvano::testing
