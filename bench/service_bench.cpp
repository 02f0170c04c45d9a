// The service client against the loopback service, side by side with the floor it
// cannot beat:
//  - status requests: the client (request built, sent on the blocking pool, answer
//    read as StatusResponse, the task resumed) against a bare socket that writes the
//    same request bytes on one kept-alive connection and reads the answer; the
//    difference is what the client adds. The service counts its TCP connections.
//  - upload of a 15 MiB document: the peak growth of the resident memory of a fresh
//    process during the upload, against the document's size.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>

#include <asio/co_spawn.hpp>

#include "app/core.hpp"
#include "service/api.hpp"
#include "service/upload.hpp"
#include "test_service.hpp"

namespace {

using namespace brelvano;
using brelvano::testing::TestService;

// The shell as far as requests need it: nothing is shown, closures run at once.
class QuietApp final : public AppHandle {
 public:
  // Events go nowhere. run_on_main_thread runs the closure on the calling thread and reports
  // success, so work posted to the main thread is finished before the call returns.
  void emit(std::string_view, std::string) override {}
  void emit_to(std::string_view, std::string_view, std::string) override {}
  std::expected<void, std::string> run_on_main_thread(std::function<void()> closure) override {
    closure();
    return {};
  }
  // The core is held weakly, so this app never keeps the Core alive and returns null once it is
  // gone.
  std::shared_ptr<Core> core() override { return core_.lock(); }
  void manage(std::shared_ptr<Core> core) override { core_ = core; }
  // No runtime is offered here; the Bench passes its Runtime to create_core directly.
  std::shared_ptr<Runtime> runtime() override { return nullptr; }
  std::shared_ptr<const Clock> clock() override { return clock_; }
  bool window_exists(std::string_view) override { return false; }
  std::expected<void, std::string> create_window(const WindowSpec&) override { return {}; }
  void show_window(std::string_view) override {}
  void unminimize(std::string_view) override {}
  std::optional<bool> has_focus(std::string_view) override { return std::nullopt; }
  void request_attention(std::string_view) override {}
  std::optional<bool> is_visible(std::string_view) override { return std::nullopt; }
  void close_window(std::string_view) override {}
  void place_window(std::string_view, const WindowPlacement&) override {}
  void move_window(std::string_view, std::int32_t, std::int32_t) override {}
  void hide_window(std::string_view) override {}
  std::optional<double> scale_factor(std::string_view) override { return std::nullopt; }
  std::optional<std::uint64_t> native_window(std::string_view) override { return std::nullopt; }
  void set_owner(std::string_view, std::uint64_t) override {}
  // Every dialog is answered at once with an empty DialogAnswer, before show_dialog returns.
  void show_dialog(FileDialog, std::function<void(DialogAnswer)> done) override { done(std::nullopt); }
  std::expected<void, std::string> open_url(std::string_view) override { return {}; }
  void exit(int) override {}

 private:
  std::weak_ptr<Core> core_;
  std::shared_ptr<const Clock> clock_ = std::make_shared<Clock>();
};

// Reads find nothing, which is an empty optional and not an error. Writes and removes report
// success but keep nothing.
class NoStore final : public CredentialStore {
 public:
  std::expected<std::optional<std::string>, std::string> read(std::string_view, std::string_view, Unlock) override {
    return std::optional<std::string>();
  }
  std::expected<void, std::string> write(std::string_view, std::string_view, std::string_view, Unlock) override {
    return {};
  }
  std::expected<void, std::string> remove(std::string_view, std::string_view, Unlock) override { return {}; }
};

// One set-up shared by every benchmark in this file: the loopback service, a data folder, a
// runtime, a core that talks to the service, and a token the service issued.
struct Bench {
  TestService service;
  // The process id in the name keeps concurrent runs apart; the forked upload child uses the same
  // folder.
  std::string data = "/tmp/brelvano-bench-" + std::to_string(::getpid());
  std::shared_ptr<Runtime> runtime = std::make_shared<Runtime>(2, 4);
  std::shared_ptr<Core> core;
  std::string token;

  // The variable is overwritten, because the third argument is 1. It is set before create_core
  // runs, so the core is built with the service's base URL already in the environment.
  Bench() {
    ::setenv("BRELVANO_CONNECT_API", service.base_url().c_str(), 1);
    core = create_core({std::make_shared<QuietApp>(), runtime, std::make_shared<NoStore>()}, data);
    // This token is sent as the bearer in every request, from both the client and the bare socket.
    token = service.issue_token();
  }
  // The runtime is stopped before the data folder is removed, and the destructor runs at program
  // exit because the instance is a static.
  ~Bench() {
    runtime->stop();
    std::filesystem::remove_all(data);
  }

  // Starts the task on the runtime's executor and blocks the calling thread until the completion
  // handler fulfils the promise, then returns the task's value.
  template <class T>
  T run(Task<T> task) {
    // Shared: the worker may still be inside set_value when get() returns.
    auto done = std::make_shared<std::promise<T>>();
    auto answer = done->get_future();
    asio::co_spawn(runtime->executor(), std::move(task),
                   [done](std::exception_ptr, T value) { done->set_value(std::move(value)); });
    return answer.get();
  }
};

// A function-local static, built once on first use and thread-safely under C++ rules. A benchmark
// that never calls bench() therefore starts no service.
Bench& bench() {
  static Bench instance;
  return instance;
}

// One connection is opened before the loop and kept alive for every iteration, so the timing
// covers only the write and the reading of each answer.
void BM_StatusRequest_BareSocket(benchmark::State& state) {
  auto& b = bench();
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(b.service.port());
  ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    state.SkipWithError("connect failed");
    return;
  }
  // TCP_NODELAY disables Nagle's algorithm, so the small request is sent at once instead of
  // waiting to be coalesced.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::string request = fmt::format(
      "GET /api/connect/v1/status HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nUser-Agent: BrelvanoConnect/1.1.7 (linux)\r\n"
      "Accept: */*\r\nX-Voravez-Version: 1.1.7\r\nX-Voravez-Platform: linux\r\nX-Voravez-OS: Debian\r\n"
      "Authorization: Bearer {}\r\n\r\n",
      b.service.port(), b.token);
  // The 64 KiB scratch buffer is reused by every read call.
  std::string buffer(65536, '\0');
  for (auto _ : state) {
    ::write(fd, request.data(), request.size());
    std::string answer;
    std::size_t need = std::string::npos;
    // need stays npos until both the end of the headers and the Content-Length header have
    // arrived; it is then that end plus 4 plus the body length. For example, headers ending at
    // offset 120 with Content-Length 35 give need = 159. A read of 0 or less ends the loop early.
    // The header search is case-sensitive.
    while (need == std::string::npos || answer.size() < need) {
      ssize_t got = ::read(fd, buffer.data(), buffer.size());
      if (got <= 0) break;
      answer.append(buffer.data(), static_cast<std::size_t>(got));
      auto head = answer.find("\r\n\r\n");
      auto length = answer.find("Content-Length: ");
      if (head != std::string::npos && length != std::string::npos)
        need = head + 4 + std::stoul(answer.substr(length + 16));
    }
    benchmark::DoNotOptimize(answer);
  }
  ::close(fd);
}
BENCHMARK(BM_StatusRequest_BareSocket)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// Each iteration builds the request, runs send_and_read on the runtime through Bench::run and
// waits for the answer. The connections counter is the rise in the service's connection count over
// all 2000 requests, so reused connections show up as a small number.
void BM_StatusRequest_Client(benchmark::State& state) {
  auto& b = bench();
  std::size_t before = b.service.connections();
  for (auto _ : state) {
    auto answer = b.run(send_and_read<StatusResponse>(b.core, build_request(b.core->api, "GET", "/status", b.token)));
    if (!answer) state.SkipWithError("status request failed");
  }
  state.counters["connections"] = static_cast<double>(b.service.connections() - before);
  b.service.clear_log();
}
BENCHMARK(BM_StatusRequest_Client)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// 100 sequential polls as the heartbeat would send them after a fresh start.
void BM_HundredStatusRequests_Connections(benchmark::State& state) {
  auto& b = bench();
  for (auto _ : state) {
    // A fresh core per iteration starts with none of the shared core's connection state, while the
    // runtime and data folder are shared.
    auto fresh = create_core({std::make_shared<QuietApp>(), b.runtime, std::make_shared<NoStore>()}, b.data);
    std::size_t before = b.service.connections();
    for (int i = 0; i < 100; ++i)
      (void)b.run(send_and_read<StatusResponse>(fresh, build_request(fresh->api, "GET", "/status", b.token)));
    // The counter is overwritten on each iteration; with Iterations(1) it holds the single run's
    // value.
    state.counters["connections"] = static_cast<double>(b.service.connections() - before);
  }
  b.service.clear_log();
}
BENCHMARK(BM_HundredStatusRequests_Connections)->Iterations(1)->Unit(benchmark::kMillisecond);

// Returns the number after the first line of /proc/self/status that starts with field, in KiB, or
// 0 if no line matches. strtoull skips the spaces and stops at " kB", so "VmRSS:   12345 kB" gives
// 12345.
std::uint64_t proc_status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(field)) return std::strtoull(line.c_str() + std::strlen(field), nullptr, 10);
  return 0;
}

// The upload runs in a fresh child process so that its resident memory is the
// client's alone (the service, which keeps what it receives, stays in this one).
void BM_Upload15MiB_PeakMemory(benchmark::State& state) {
  auto& b = bench();
  // 15 × 1,048,576 = 15,728,640 bytes, written as fifteen 1 MiB blocks of 'x'; the inner scope
  // closes the stream before the upload reads the file.
  const std::size_t size = 15 * 1024 * 1024;
  std::string file = b.data + "-document.pdf";
  {
    std::ofstream out(file, std::ios::binary);
    std::string block(1 << 20, 'x');
    for (std::size_t i = 0; i < size / block.size(); ++i) out << block;
  }
  // Empties the service's max_file_bytes before the upload, so no value set earlier applies to it.
  b.service.with_state([](brelvano::testing::ServiceState& s) { s.max_file_bytes.reset(); });
  for (auto _ : state) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
      state.SkipWithError("pipe failed");
      return;
    }
    // fork copies only the calling thread, so the child has none of the parent's runtime threads
    // and builds its own runtime and core below.
    pid_t child = ::fork();
    if (child == 0) {
      ::close(pipe_fds[0]);
      // The child sends its 8-byte result through the pipe and leaves with _exit. That skips
      // static destructors, so the Bench copy it inherited never stops a runtime or removes the
      // data folder the parent still uses.
      std::uint64_t growth_kib = 0;
      {
        auto runtime = std::make_shared<Runtime>(1, 2);
        auto core = create_core({std::make_shared<QuietApp>(), runtime, std::make_shared<NoStore>()}, b.data);
        // Uses the same promise pattern as Bench::run, and yields true when the upload returned a
        // value.
        auto upload = [&](const std::string& path) {
          auto done = std::make_shared<std::promise<bool>>();
          auto answer = done->get_future();
          asio::co_spawn(runtime->executor(),
                         upload_document(core, b.token, {path, "sha", "doc.pdf", "downloads", "2025-03-04T05:06:07Z", {}, {}}),
                         [done](std::exception_ptr, ApiResult<DocumentResponse> r) { done->set_value(r.has_value()); });
          return answer.get();
        };
        std::string small = b.data + "-small.pdf";
        std::ofstream(small) << "%PDF-1.4";
        // A small upload first, so that one-time set-up of the transfer path is not counted in the
        // peak.
        upload(small);  // the transfer machinery warmed up
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
        std::uint64_t base = proc_status_kib("VmRSS:");
        bool ok = upload(file);
        // Growth is the new peak minus the resident size taken right after the reset. For example,
        // a base of 40,000 KiB and a peak of 56,000 KiB give 16,000 KiB. A failed upload reports
        // 0.
        growth_kib = ok ? proc_status_kib("VmHWM:") - base : 0;
        runtime->stop();
      }
      ::write(pipe_fds[1], &growth_kib, sizeof growth_kib);
      ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::uint64_t growth_kib = 0;
    // A short read, for example from a child that died, counts as 0, and 0 is treated below as a
    // failed upload.
    if (::read(pipe_fds[0], &growth_kib, sizeof growth_kib) != sizeof growth_kib) growth_kib = 0;
    ::close(pipe_fds[0]);
    ::waitpid(child, nullptr, 0);
    if (growth_kib == 0) state.SkipWithError("upload failed");
    state.counters["peak_growth_MiB"] = static_cast<double>(growth_kib) / 1024.0;
    // The first counter is KiB divided by 1024. The second is bytes of growth per byte of file:
    // 16,000 KiB × 1024 / 15,728,640 ≈ 1.04.
    state.counters["growth_per_file_size"] = static_cast<double>(growth_kib) * 1024.0 / static_cast<double>(size);
  }
  std::filesystem::remove(file);
  b.service.clear_log();
}
BENCHMARK(BM_Upload15MiB_PeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
