#include "shell/single_instance.hpp"

#include <future>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/test_support.hpp"

namespace brelvano {
namespace {

using testing::TempDir;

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
  auto& listener = std::get<InstanceListener>(*first);

  struct stat st{};
  ASSERT_EQ(::stat((dir / "live.brelvano.connect.sock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  HandOver second_launch{{"prog", "ticket.pdf"}, "/somewhere/else"};
  auto second = std::async(std::launch::async, [&] { return claim_instance(dir.path(), second_launch); });
  std::optional<HandOver> taken;
  for (int i = 0; i < 200 && !taken; ++i) {
    taken = listener.accept_one();
    if (!taken) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, second_launch);
  auto handed = second.get();
  ASSERT_TRUE(handed) << handed.error();
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*handed));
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

}  // namespace
}  // namespace brelvano
