// The file library's job queue (header-only): done jobs that wait behind a
// slow one within the waiting room, and the order jobs come back in.
#include <condition_variable>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "file/common/job_queue.hpp"

namespace {

struct Job {
    int number = -1;
    bool done = false;
    void recycle() noexcept {}
};

struct State {};

// Job 0 runs until the test lets it go; every other job ends at once.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
};

void run(Job &job, const void *settings, State &) noexcept {
    auto &gate = *static_cast<Gate *>(const_cast<void *>(settings));
    if (job.number != 0) return;
    std::unique_lock<std::mutex> lock(gate.mutex);
    gate.opened.wait(lock, [&] { return gate.open; });
}

TEST(JobQueue, DoneJobsWaitBehindASlowOneWithinTheRoomAndComeBackInOrder) {
    Gate gate;
    using Queue = vorn::file::JobQueue<Job, State>;
    Queue queue(run, &gate);
    queue.configure(3, false);
    constexpr std::size_t UNDONE = 3;
    constexpr std::size_t WAITING = 2;
    queue.set_jobs(UNDONE, WAITING);

    // Job 0 stays running: the jobs after it finish and wait, and more are
    // handed out until the room is full.
    int next = 0;
    while (next < static_cast<int>(UNDONE + WAITING)) {
        Job *job = queue.acquire();
        if (job == nullptr) {
            queue.wait_front_or_room();
            continue;
        }
        job->number = next++;
        queue.submit(job);
    }
    EXPECT_EQ(queue.acquire(), nullptr);
    EXPECT_EQ(queue.in_flight(), UNDONE + WAITING);

    {
        std::lock_guard<std::mutex> lock(gate.mutex);
        gate.open = true;
    }
    gate.opened.notify_all();
    std::vector<int> order;
    while (Job *job = queue.wait_front()) {
        order.push_back(job->number);
        queue.pop_front();
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_NE(queue.acquire(), nullptr);
}

}  // namespace
