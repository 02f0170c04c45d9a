#include "shell/single_instance.hpp"

#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/test_support.hpp"

namespace brelvano {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using testing::TempPlace;

// The hand-overs a serving listener delivered, as its thread delivers them.
class Delivered {
 public:
  std::function<void(HandOver)> sink() {
    return [this](HandOver launch) {
      {
        std::lock_guard lock(mutex_);
        launches_.push_back(std::move(launch));
      }
      changed_.notify_all();
    };
  }
  // Waits for the n-th hand-over.
  std::optional<HandOver> wait_for(std::size_t n, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return launches_.size() >= n; })) return std::nullopt;
    return launches_[n - 1];
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<HandOver> launches_;
};

TEST(HandOverWire, RoundTripsArgumentsAsBytes) {
  HandOver launch{{"/usr/bin/brelvano-connect", "", "a b", "r\xc3\xa9sum\xc3\xa9.pdf", "\xff\xfe"}, "/home/x y"};
  EXPECT_EQ(decode_hand_over(encode_hand_over(launch)), launch);
  EXPECT_FALSE(decode_hand_over(""));
  EXPECT_FALSE(decode_hand_over(std::string("relative\0", 9)));
  EXPECT_FALSE(decode_hand_over(std::string("/cwd\0arg", 8)));  // cut short
}

TEST(ClaimInstance, TheSecondLaunchHandsOverToTheFirst) {
  TempDir dir(TempPlace::short_path);
  auto first = claim_instance(dir.path(), dir / "data", HandOver{{"prog"}, "/"});
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(std::holds_alternative<InstanceListener>(*first));
  Delivered delivered;
  std::get<InstanceListener>(*first).serve(delivered.sink());

  struct stat st{};
  ASSERT_EQ(::stat((dir / "live.brelvano.connect.sock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The data folder's lock names the socket, for launches with another runtime folder.
  ASSERT_EQ(::stat((dir / "data" / "instance.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(testing::read_file(dir / "data" / "instance.lock"), (dir / "live.brelvano.connect.sock").string() + "\n");

  HandOver second_launch{{"prog", "ticket.pdf"}, "/somewhere/else"};
  auto handed = claim_instance(dir.path(), dir / "data", second_launch);
  ASSERT_TRUE(handed) << handed.error();
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*handed));
  EXPECT_EQ(delivered.wait_for(1), second_launch);
}

// A program started without the runtime folder (or with another one) once took its
// own lock there and ran beside the first on the same state files: both uploaded.
// Either lock held by the running instance sends the launch to it.
TEST(ClaimInstance, EitherFolderInCommonLeadsToTheRunningInstance) {
  TempDir dir(TempPlace::short_path);
  for (const char* folder : {"run", "cache"}) std::filesystem::create_directories(dir / folder);
  auto first = claim_instance(dir / "run", dir / "data", HandOver{{"prog"}, "/"});
  ASSERT_TRUE(first && std::holds_alternative<InstanceListener>(*first));
  Delivered delivered;
  std::get<InstanceListener>(*first).serve(delivered.sink());

  struct Case {
    std::string name;
    std::filesystem::path runtime, data;
  };
  const std::vector<Case> cases = {
      {"another runtime folder, the same data folder", dir / "cache", dir / "data"},
      {"the same runtime folder, another data folder", dir / "run", dir / "other-data"},
  };
  std::size_t launches = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HandOver launch{{"prog", "brelvano-connect://trip/" + std::to_string(launches)}, "/"};
    auto second = claim_instance(c.runtime, c.data, launch, 5s);
    ASSERT_TRUE(second) << second.error();
    EXPECT_TRUE(std::holds_alternative<HandedOver>(*second));
    EXPECT_EQ(delivered.wait_for(++launches), launch);
  }
  // The launches left no lock behind: another data folder and runtime folder are free.
  auto elsewhere = claim_instance(dir / "cache", dir / "other-data", HandOver{{"prog"}, "/"});
  ASSERT_TRUE(elsewhere) << elsewhere.error();
  EXPECT_TRUE(std::holds_alternative<InstanceListener>(*elsewhere));
}

// When the program that holds the data folder cannot be reached, the launch does not
// run beside it.
TEST(ClaimInstance, AHolderOfTheDataFolderOutOfReachStopsTheLaunch) {
  TempDir dir(TempPlace::short_path);
  for (const char* folder : {"run", "cache"}) std::filesystem::create_directories(dir / folder);
  auto first = claim_instance(dir / "run", dir / "data", HandOver{{"prog"}, "/"});
  ASSERT_TRUE(first && std::holds_alternative<InstanceListener>(*first));
  std::filesystem::remove(dir / "run" / "live.brelvano.connect.sock");  // as in another mount namespace

  auto second = claim_instance(dir / "cache", dir / "data", HandOver{{"prog"}, "/"}, 300ms);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "the running instance did not take the launch");
  EXPECT_FALSE(std::filesystem::exists(dir / "cache" / "live.brelvano.connect.sock"));
}

// A program that restarts lets go of the data folder as its new image starts; a
// holder that lets go within the wait (its last child ending) leaves the way free.
TEST(ClaimInstance, AHolderThatLetsGoWithinTheWaitLeavesTheWayFree) {
  TempDir dir(TempPlace::short_path);
  std::filesystem::create_directories(dir / "data");
  testing::write_file(dir / "data" / "instance.lock", (dir / "gone.sock").string() + "\n");
  int held = ::open((dir / "data" / "instance.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  auto letting_go = std::async(std::launch::async, [held] {
    std::this_thread::sleep_for(300ms);
    ::close(held);
  });
  auto claimed = claim_instance(dir.path(), dir / "data", HandOver{{"prog"}, "/"}, 20s);
  ASSERT_TRUE(claimed) << claimed.error();
  EXPECT_TRUE(std::holds_alternative<InstanceListener>(*claimed));
  EXPECT_EQ(testing::read_file(dir / "data" / "instance.lock"), (dir / "live.brelvano.connect.sock").string() + "\n");
}

// Past sixteen launches being read, a new connection was closed at once: twenty peers
// that trickle bytes made a real second launch end with "did not take the launch".
TEST(ClaimInstance, PeersThatNeverFinishCannotShutOutARealLaunch) {
  TempDir dir(TempPlace::short_path);
  auto first = claim_instance(dir.path(), dir / "data", HandOver{{"prog"}, "/"});
  ASSERT_TRUE(first && std::holds_alternative<InstanceListener>(*first));
  Delivered delivered;
  std::get<InstanceListener>(*first).serve(delivered.sink(), 60s);

  std::vector<std::unique_ptr<testing::Trickler>> tricklers;
  for (int i = 0; i < 20; ++i) {
    tricklers.push_back(std::make_unique<testing::Trickler>(dir / "live.brelvano.connect.sock"));
    ASSERT_TRUE(tricklers.back()->connected());
  }
  HandOver launch{{"prog", "brelvano-connect://trip/abc"}, "/"};
  auto handed = claim_instance(dir.path(), dir / "data", launch, 10s);
  ASSERT_TRUE(handed) << handed.error();
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*handed));
  EXPECT_EQ(delivered.wait_for(1), launch);
}

// A client that trickles bytes once held the reading (on the UI thread) for good, and
// real second launches failed.
TEST(ClaimInstance, ATricklingClientHoldsUpNoLaunch) {
  TempDir dir(TempPlace::short_path);
  auto first = claim_instance(dir.path(), dir / "data", HandOver{{"prog"}, "/"});
  ASSERT_TRUE(first && std::holds_alternative<InstanceListener>(*first));
  Delivered delivered;
  std::get<InstanceListener>(*first).serve(delivered.sink(), 5s);

  testing::Trickler trickler(dir / "live.brelvano.connect.sock");
  ASSERT_TRUE(trickler.connected());
  std::this_thread::sleep_for(200ms);  // it is being read
  HandOver launch{{"prog", "brelvano-connect://trip/abc"}, "/"};
  auto started = std::chrono::steady_clock::now();
  auto handed = claim_instance(dir.path(), dir / "data", launch, 3s);
  ASSERT_TRUE(handed) << handed.error();
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*handed));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << "it waited for the trickler's deadline";
  EXPECT_EQ(delivered.wait_for(1), launch);

  // The trickler itself is dropped at its deadline, taken for nothing.
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!trickler.closed_by_peer() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(trickler.closed_by_peer());
  EXPECT_FALSE(delivered.wait_for(2, 200ms));
}

TEST(ClaimInstance, AnEndedInstanceLeavesTheWayFree) {
  TempDir dir(TempPlace::short_path);
  {
    auto first = claim_instance(dir.path(), dir / "data", HandOver{{"prog"}, "/"});
    ASSERT_TRUE(first && std::holds_alternative<InstanceListener>(*first));
  }
  // The socket file is still there, but its lock is gone.
  auto next = claim_instance(dir.path(), dir / "data", HandOver{{"prog"}, "/"});
  ASSERT_TRUE(next) << next.error();
  EXPECT_TRUE(std::holds_alternative<InstanceListener>(*next));
}

TEST(ClaimInstance, AnInstanceThatNeverAnswersFailsTheHandOver) {
  TempDir dir(TempPlace::short_path);
  auto first = claim_instance(dir.path(), dir / "data", HandOver{{"prog"}, "/"});
  ASSERT_TRUE(first);
  auto second = claim_instance(dir.path(), dir / "data", HandOver{{"prog"}, "/"}, std::chrono::milliseconds(200));
  ASSERT_FALSE(second);
}

TEST(InstanceFolder, IsTheRuntimeFolder) {
  TempDir dir;
  testing::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
  EXPECT_EQ(instance_folder(), dir.path());
}

TEST(InstanceFolder, WithoutARuntimeFolderAPrivateOneInTheCache) {
  TempDir dir;
  testing::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  testing::ScopedEnv cache("XDG_CACHE_HOME", (dir / "cache").string());
  auto folder = instance_folder();
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(*folder, dir / "cache" / "live.brelvano.connect");
  struct stat st {};
  ASSERT_EQ(::stat(folder->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(instance_folder(), folder) << "found again";
}

// Someone else's folder, or one others may enter, never holds the lock: the program
// must not start rather than run without it.
TEST(InstanceFolder, AForeignFolderInItsPlaceIsRefused) {
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path&)> plant;
  };
  std::vector<Case> cases = {
      {"others may write", [](const std::filesystem::path& f) {
         std::filesystem::create_directories(f);
         ::chmod(f.c_str(), 0777);
       }},
      {"others may enter", [](const std::filesystem::path& f) {
         std::filesystem::create_directories(f);
         ::chmod(f.c_str(), 0755);
       }},
      {"a link to a private folder", [](const std::filesystem::path& f) {
         std::filesystem::create_directories(f.parent_path() / "elsewhere");
         ::chmod((f.parent_path() / "elsewhere").c_str(), 0700);
         std::filesystem::create_directory_symlink(f.parent_path() / "elsewhere", f);
       }},
      {"a file", [](const std::filesystem::path& f) { testing::write_file(f, ""); }},
  };
  if (::geteuid() == 0)
    cases.push_back({"another user's", [](const std::filesystem::path& f) {
                       std::filesystem::create_directories(f);
                       ::chmod(f.c_str(), 0700);
                       ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0);
                     }});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    testing::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    testing::ScopedEnv cache("XDG_CACHE_HOME", (dir / "cache").string());
    c.plant(dir / "cache" / "live.brelvano.connect");
    auto folder = instance_folder();
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), fmt::format("the folder of the one-instance lock, {}, is not a folder of this user that "
                                          "only this user may enter",
                                          (dir / "cache" / "live.brelvano.connect").string()));
  }
}

}  // namespace
}  // namespace brelvano
