#include "shell/single_instance.hpp"

#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/test_support.hpp"

namespace brelvano {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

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
  TempDir dir;
  auto first = claim_instance(dir.path(), HandOver{{"prog"}, "/"});
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(std::holds_alternative<InstanceListener>(*first));
  Delivered delivered;
  std::get<InstanceListener>(*first).serve(delivered.sink());

  struct stat st{};
  ASSERT_EQ(::stat((dir / "live.brelvano.connect.sock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  HandOver second_launch{{"prog", "ticket.pdf"}, "/somewhere/else"};
  auto handed = claim_instance(dir.path(), second_launch);
  ASSERT_TRUE(handed) << handed.error();
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*handed));
  EXPECT_EQ(delivered.wait_for(1), second_launch);
}

// A client that trickles bytes once held the reading (on the UI thread) for good, and
// real second launches failed.
TEST(ClaimInstance, ATricklingClientHoldsUpNoLaunch) {
  TempDir dir;
  auto first = claim_instance(dir.path(), HandOver{{"prog"}, "/"});
  ASSERT_TRUE(first && std::holds_alternative<InstanceListener>(*first));
  Delivered delivered;
  std::get<InstanceListener>(*first).serve(delivered.sink(), 5s);

  testing::Trickler trickler(dir / "live.brelvano.connect.sock");
  ASSERT_TRUE(trickler.connected());
  std::this_thread::sleep_for(200ms);  // it is being read
  HandOver launch{{"prog", "brelvano-connect://trip/abc"}, "/"};
  auto started = std::chrono::steady_clock::now();
  auto handed = claim_instance(dir.path(), launch, 3s);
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
  TempDir dir;
  {
    auto first = claim_instance(dir.path(), HandOver{{"prog"}, "/"});
    ASSERT_TRUE(first && std::holds_alternative<InstanceListener>(*first));
  }
  // The socket file is still there, but its lock is gone.
  auto next = claim_instance(dir.path(), HandOver{{"prog"}, "/"});
  ASSERT_TRUE(next) << next.error();
  EXPECT_TRUE(std::holds_alternative<InstanceListener>(*next));
}

TEST(ClaimInstance, AnInstanceThatNeverAnswersFailsTheHandOver) {
  TempDir dir;
  auto first = claim_instance(dir.path(), HandOver{{"prog"}, "/"});
  ASSERT_TRUE(first);
  auto second = claim_instance(dir.path(), HandOver{{"prog"}, "/"}, std::chrono::milliseconds(200));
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
