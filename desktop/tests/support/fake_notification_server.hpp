// A notification server on the session bus (tests run under dbus-run-session): owns
// org.freedesktop.Notifications on a connection of its own, records every Notify
// call and sends the signals a user's click or a closing would send.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GDBusMethodInvocation GDBusMethodInvocation;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace brelvano::testing {

struct NotifyCall {
  std::string app_name;
  std::string icon;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;
  std::string desktop_entry;  // the hint, empty when missing
  std::uint32_t id = 0;
};

class FakeNotificationServer {
 public:
  struct Options {
    bool body_markup = true;
    bool silent = false;  // takes calls and never answers them
  };

  explicit FakeNotificationServer(Options options);
  FakeNotificationServer() : FakeNotificationServer(Options{}) {}
  ~FakeNotificationServer();
  FakeNotificationServer(const FakeNotificationServer&) = delete;
  FakeNotificationServer& operator=(const FakeNotificationServer&) = delete;

  std::vector<NotifyCall> calls() const;
  bool wait_for_calls(std::size_t count, std::chrono::milliseconds timeout) const;
  // The signals of a click ("default" for the notification itself) and of closing.
  void invoke(std::uint32_t id, const std::string& action);
  void close(std::uint32_t id);

 private:
  friend struct ServerCallbacks;
  void serve();

  Options options_;
  GDBusConnection* connection_ = nullptr;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  unsigned registration_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<NotifyCall> calls_;
  std::vector<GDBusMethodInvocation*> unanswered_;
  std::uint32_t next_id_ = 1;
};

}  // namespace brelvano::testing
