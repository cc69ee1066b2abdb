// Blocks in flight: a bounded set of jobs, run by worker threads (or on the
// caller's thread when there are none) and handed back strictly in the
// order they were submitted, so that the output is the same for every
// thread count.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "file/block_codec.hpp"
#include "file/legacy_format.hpp"

namespace vorn::file {

struct Job {
    Bytes input;   // compression: the block's text; decompression: its frames
    const std::uint8_t *input_view = nullptr;  // when set, used instead of 'input'
    std::size_t input_len = 0;
    BlockHeader header;  // decompression: the parsed header; compression: index
    bool legacy = false; // decompression of a whole version 1 file
    LegacyHeader legacy_header;
    Bytes output;        // compression: the stored block; decompression: the text
    std::uint8_t *output_view = nullptr;       // decompression straight into the caller's memory
    std::size_t drained = 0;                   // output bytes already handed to the caller
    VornfileStatus status = VORNFILE_OK;
    bool done = false;

    const std::uint8_t *input_data() const noexcept {
        return input_view != nullptr ? input_view : input.data();
    }
};

// What a job does; it runs on a worker thread with that worker's state.
using JobFunction = void (*)(Job &job, const void *settings, WorkerState &ws) noexcept;

class JobQueue {
public:
    JobQueue(JobFunction function, const void *settings) noexcept
        : function_(function), settings_(settings) {}
    ~JobQueue();
    JobQueue(const JobQueue &) = delete;
    JobQueue &operator=(const JobQueue &) = delete;

    // Sets the thread count for the next jobs (0: one per core) and the
    // number of jobs that may exist at once. With one thread and 'inline'
    // set, jobs run on the caller's thread inside submit().
    void configure(unsigned threads, bool run_inline) noexcept;

    // A job to fill, or null when every job is in flight.
    Job *acquire() noexcept;
    // Gives a job back without running it.
    void release(Job *job) noexcept;
    // Queues a filled job behind the others.
    void submit(Job *job) noexcept;

    // The oldest job in flight, or null; does not wait.
    Job *front() noexcept;
    // Waits until the oldest job in flight is done and returns it (null
    // when none is in flight).
    Job *wait_front() noexcept;
    // Retires the oldest job, which must be done, for reuse.
    void pop_front() noexcept;
    bool empty() noexcept;
    // Whether a job in flight has finished (workers set this under the lock).
    bool is_done(const Job *job) noexcept;

    // Waits for the jobs in flight, drops them, and stops the threads.
    void reset() noexcept;

private:
    void worker_loop(WorkerState *state) noexcept;
    void start_workers() noexcept;
    void stop_workers() noexcept;

    JobFunction function_;
    const void *settings_;
    unsigned threads_ = 1;
    bool inline_ = false;
    std::size_t max_jobs_ = 3;

    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable job_done_;
    std::deque<Job *, Allocator<Job *>> in_flight_;  // submitted, oldest first
    std::size_t next_to_run_ = 0;                    // index into in_flight_
    bool stopping_ = false;

    Vector<Job *> free_;
    std::size_t job_count_ = 0;
    Vector<Job *> all_jobs_;
    Vector<std::thread> workers_;
    Vector<WorkerState *> states_;
    WorkerState *inline_state_ = nullptr;
};

// 0 becomes the number of processor cores (at least 1).
unsigned resolve_threads(unsigned threads) noexcept;

}  // namespace vorn::file
