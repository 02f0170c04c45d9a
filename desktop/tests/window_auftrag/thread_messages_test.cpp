/*
 * Checks the queue each thread owns: a message posted to a queue's id arrives there in posting
 * order and at no other queue. A wait returns the next message, or nothing once its deadline
 * passes, and a post to the id of a destroyed queue, or to id 0, fails.
 */
#include "window_auftrag/thread_messages.hpp"

#include <thread>

#include <gtest/gtest.h>

namespace brelvano {
namespace {

using namespace std::chrono_literals;

TEST(ThreadMessages, MessagesArriveInOrderAtTheirQueueOnly) {
  MessageQueue first;
  MessageQueue second;
  EXPECT_NE(first.id(), second.id());
  EXPECT_TRUE(post_thread_message(first.id(), READER_WAKE_MESSAGE));
  EXPECT_TRUE(post_thread_message(first.id(), QUIT_MESSAGE));
  EXPECT_EQ(first.wait(std::nullopt), READER_WAKE_MESSAGE);
  EXPECT_EQ(first.wait(std::nullopt), QUIT_MESSAGE);
  // A deadline of now only polls, and the second queue got nothing.
  EXPECT_EQ(second.wait(std::chrono::steady_clock::now()), std::nullopt);
}

TEST(ThreadMessages, AWaitEndsWithTheMessageOrItsDeadline) {
  MessageQueue queue;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(queue.wait(start + 30ms), std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);

  std::thread poster([id = queue.id()] {
    std::this_thread::sleep_for(20ms);
    post_thread_message(id, READER_WAKE_MESSAGE);
  });
  EXPECT_EQ(queue.wait(std::chrono::steady_clock::now() + 10s), READER_WAKE_MESSAGE);
  poster.join();
}

TEST(ThreadMessages, PostingToAThreadThatHasEndedFails) {
  std::uint32_t id = 0;
  {
    MessageQueue queue;
    id = queue.id();
  }
  EXPECT_FALSE(post_thread_message(id, READER_WAKE_MESSAGE));
  EXPECT_FALSE(post_thread_message(0, READER_WAKE_MESSAGE));
}

}  // namespace
}  // namespace brelvano
