/*
 * Checks a queue of fixed capacity whose offers return at once and whose receives wait up to a
 * deadline. Two tests run on one thread. The third needs a second one, because a queue of capacity
 * 0 hands an item straight to a waiting receiver.
 */
#include "core/logging/bounded_queue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace zorv::bounded_queue_test {
namespace {

using namespace std::chrono_literals;
using Queue = BoundedQueue<int>;

TEST(BoundedQueue, OffersFailWhenFullAndItemsComeOutInOrder) {
    Queue queue(2);
    EXPECT_TRUE(queue.try_offer(1));
    EXPECT_TRUE(queue.try_offer(2));
    EXPECT_FALSE(queue.try_offer(3));
    // This instant is the deadline of all four receives and is already reached, so queued items
    // must come out even then and the empty queue reports Timeout.
    auto now = std::chrono::steady_clock::now();
    EXPECT_EQ(*queue.receive_until(now).item, 1);
    EXPECT_TRUE(queue.try_offer(4));
    EXPECT_EQ(*queue.receive_until(now).item, 2);
    EXPECT_EQ(*queue.receive_until(now).item, 4);
    EXPECT_EQ(queue.receive_until(now).status, Queue::Status::Timeout);
}

TEST(BoundedQueue, CloseRefusesOffersButDrainsWhatIsQueued) {
    Queue queue(4);
    ASSERT_TRUE(queue.try_offer(1));
    queue.close();
    EXPECT_FALSE(queue.try_offer(2));
    auto deadline = std::chrono::steady_clock::now() + 10s;  // must not wait for it
    EXPECT_EQ(*queue.receive_until(deadline).item, 1);
    EXPECT_EQ(queue.receive_until(deadline).status, Queue::Status::Closed);
}

TEST(BoundedQueue, HandOverQueueTakesAnItemOnlyWhileAReceiverWaits) {
    Queue queue(0);
    EXPECT_FALSE(queue.try_offer(1));  // nobody waiting

    Queue::Received received{Queue::Status::Timeout, std::nullopt};
    std::thread receiver(
        [&] { received = queue.receive_until(std::chrono::steady_clock::now() + 10s); });
    auto give_up = std::chrono::steady_clock::now() + 10s;
    // An offer made before the receiver waits would be refused, and give_up keeps the spin from
    // running forever.
    while (queue.waiting_receivers() == 0 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::yield();
    EXPECT_TRUE(queue.try_offer(7));
    EXPECT_FALSE(queue.try_offer(8));  // the one waiting receiver is already promised an item
    receiver.join();
    ASSERT_EQ(received.status, Queue::Status::Item);
    EXPECT_EQ(*received.item, 7);
}

}  // namespace
}  // namespace zorv::bounded_queue_test
