// Work in flight: a bounded set of jobs, run by worker threads (or on the
// caller's thread when there are none) and handed back strictly in the
// order they were submitted, so that what comes out is the same for every
// thread count. The queue knows nothing of what a job does: a job type
// brings a 'done' flag and a recycle() that readies it for reuse, a worker
// state type what one thread keeps from job to job, and a function runs one
// job with one worker's state.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/prelude.hpp"

namespace vorn::file {

// 0 becomes the number of processor cores (at least 1), asked once: the
// answer takes a read of the system's files, microseconds that a small
// whole-buffer call would feel at every stream.
inline unsigned resolve_threads(unsigned threads) noexcept {
    if (threads != 0) return threads;
    static const unsigned cores = [] {
        const unsigned found = std::thread::hardware_concurrency();
        return found == 0 ? 1 : found;
    }();
    return cores;
}

template <class Job, class State>
class JobQueue {
public:
    using Function = void (*)(Job &job, const void *settings, State &state) noexcept;

    JobQueue(Function function, const void *settings) noexcept : function_(function), settings_(settings) {}
    ~JobQueue() {
        reset();
        stop_workers();
        for (Job *job : all_jobs_) destroy(job);
        for (State *state : states_) destroy(state);
    }
    JobQueue(const JobQueue &) = delete;
    JobQueue &operator=(const JobQueue &) = delete;

    // Sets the thread count for the next jobs (0: one per core) and the
    // number of jobs that may exist at once. With 'run_inline' set, jobs run
    // on the caller's thread inside submit() when one thread is all they can
    // use: one thread, or 'jobs' (how many the stream will have, when the
    // caller knows it) at most 1, where starting a thread costs more than it
    // can save. Workers start one at a time, as jobs wait with none of them
    // idle, so there are never more workers than jobs; those running keep
    // running (with their states and the memory those hold) unless the
    // count changes.
    void configure(unsigned threads, bool run_inline, std::uint64_t jobs = UINT64_MAX) noexcept {
        const unsigned resolved = resolve_threads(threads);
        if (!workers_.empty() && resolved != threads_) stop_workers();
        threads_ = resolved;
        inline_ = run_inline && (threads_ == 1 || jobs <= 1);
        waiting_room_ = 0;
        // One job per worker and one being filled, plus one of slack for the
        // oldest job's output while several workers go on: memory grows
        // linearly with the thread count. (One worker needs no slack: the
        // caller hands it the next job before it drains the last one.)
        max_jobs_ = inline_ ? 1 : threads_ + (threads_ == 1 ? 1 : 2);
    }
    unsigned threads() const noexcept { return threads_; }
    // After configure(), for jobs that hold much while they wait to run or
    // run and little once done: at most 'undone' jobs not yet done (being
    // filled, waiting to run or running), and beside them up to 'waiting'
    // done jobs waiting for an older one to be handed back, so that a slow
    // job holds up no worker while the others' output is small.
    void set_jobs(std::size_t undone, std::size_t waiting) noexcept {
        if (inline_) return;
        max_jobs_ = undone;
        waiting_room_ = waiting;
    }

    // A job to fill, or null when every job is in flight.
    Job *acquire() noexcept {
        if (!has_room()) return nullptr;
        Job *job = nullptr;
        if (!free_.empty()) {
            job = free_.back();
            free_.pop_back();
        } else {
            job = new (allocate_bytes(sizeof(Job))) Job();
            all_jobs_.push_back(job);
        }
        ++busy_;
        job->recycle();
        job->done = false;
        return job;
    }
    // Gives a job back without running it.
    void release(Job *job) noexcept {
        free_.push_back(job);
        --busy_;
    }

    // Queues a filled job behind the others.
    void submit(Job *job) noexcept {
        if (!inline_ && wants_worker()) start_worker();
        if (inline_) {
            // Idle workers leave it alone: it counts as taken.
            function_(*job, settings_, state(0));
            std::lock_guard<std::mutex> lock(mutex_);
            job->done = true;
            ++done_waiting_;
            in_flight_.push_back(job);
            ++next_to_run_;
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            in_flight_.push_back(job);
        }
        work_ready_.notify_one();
    }

    // The oldest job in flight, or null; does not wait.
    Job *front() noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        return in_flight_.empty() ? nullptr : in_flight_.front();
    }
    // Waits until the oldest job in flight is done and returns it (null
    // when none is in flight).
    Job *wait_front() noexcept {
        std::unique_lock<std::mutex> lock(mutex_);
        if (in_flight_.empty()) return nullptr;
        Job *job = in_flight_.front();
        job_done_.wait(lock, [job] { return job->done; });
        return job;
    }
    // Waits until the oldest job in flight is done or acquire() would give
    // a job (another one finished within the waiting room).
    void wait_front_or_room() noexcept {
        std::unique_lock<std::mutex> lock(mutex_);
        if (in_flight_.empty()) return;
        Job *job = in_flight_.front();
        job_done_.wait(lock, [this, job] { return job->done || has_room_locked(); });
    }
    // Retires the oldest job, which must be done, for reuse.
    void pop_front() noexcept {
        Job *job = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            job = in_flight_.front();
            in_flight_.pop_front();
            --done_waiting_;
            if (next_to_run_ > 0) --next_to_run_;
        }
        release(job);
    }
    bool empty() noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        return in_flight_.empty();
    }
    std::size_t in_flight() noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        return in_flight_.size();
    }
    // Whether a job in flight has finished (workers set this under the lock).
    bool is_done(const Job *job) noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        return job->done;
    }

    // Drops the jobs in flight: those no worker has taken are not run, and
    // those running are waited for, since they use buffers that are about
    // to be reused. The worker threads and their states stay.
    void reset() noexcept {
        std::unique_lock<std::mutex> lock(mutex_);
        while (in_flight_.size() > next_to_run_) {
            release(in_flight_.back());
            in_flight_.pop_back();
        }
        for (Job *job : in_flight_) {
            job_done_.wait(lock, [job] { return job->done; });
            release(job);
        }
        in_flight_.clear();
        next_to_run_ = 0;
        done_waiting_ = 0;
    }

private:
    bool has_room_locked() const noexcept {
        return busy_ < max_jobs_ || (busy_ < max_jobs_ + waiting_room_ && busy_ - done_waiting_ < max_jobs_);
    }
    bool has_room() noexcept {
        if (busy_ < max_jobs_) return true;
        if (busy_ >= max_jobs_ + waiting_room_) return false;
        std::lock_guard<std::mutex> lock(mutex_);
        return has_room_locked();
    }

    template <class T>
    static void destroy(T *object) noexcept {
        object->~T();
        release_bytes(object);
    }

    // The state of worker 'i', made when first needed and kept until the
    // queue is destroyed, so that its memory serves stream after stream.
    State &state(std::size_t i) noexcept {
        while (states_.size() <= i) states_.push_back(new (allocate_bytes(sizeof(State))) State());
        return *states_[i];
    }

    // Whether the job about to be queued would wait with every worker busy
    // and a thread is still to be had.
    bool wants_worker() noexcept {
        if (workers_.size() >= threads_) return false;
        std::lock_guard<std::mutex> lock(mutex_);
        return in_flight_.size() - next_to_run_ + 1 > idle_;
    }

    void start_worker() noexcept {
        State *worker_state = &state(workers_.size());
        {
            // A worker counts as idle from its start, so that the jobs
            // submitted while it gets going start no more workers.
            std::lock_guard<std::mutex> lock(mutex_);
            ++idle_;
        }
        try {
            workers_.emplace_back(&JobQueue::worker_loop, this, worker_state);
        } catch (const std::system_error &) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                --idle_;
            }
            // The system refused a thread: carry on with the ones we have,
            // or, with none at all, run every job on the caller's thread.
            threads_ = workers_.empty() ? 1 : static_cast<unsigned>(workers_.size());
            if (workers_.empty()) inline_ = true;
        }
    }

    void stop_workers() noexcept {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        work_ready_.notify_all();
        for (std::thread &worker : workers_) worker.join();
        workers_.clear();
        stopping_ = false;
    }

    void worker_loop(State *worker_state) noexcept {
        std::unique_lock<std::mutex> lock(mutex_);
        for (bool started = true;; started = false) {
            if (!started) ++idle_;  // start_worker() counted it the first time
            work_ready_.wait(lock, [this] { return stopping_ || next_to_run_ < in_flight_.size(); });
            --idle_;
            if (next_to_run_ >= in_flight_.size()) return;  // stopping, nothing left to run
            Job *job = in_flight_[next_to_run_++];
            lock.unlock();
            function_(*job, settings_, *worker_state);
            lock.lock();
            job->done = true;
            ++done_waiting_;
            job_done_.notify_all();
        }
    }

    Function function_;
    const void *settings_;
    unsigned threads_ = 1;
    bool inline_ = false;
    std::size_t max_jobs_ = 3;
    std::size_t waiting_room_ = 0;

    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable job_done_;
    std::deque<Job *, Allocator<Job *>> in_flight_;  // submitted, oldest first
    std::size_t next_to_run_ = 0;                    // index into in_flight_
    std::size_t idle_ = 0;                           // workers waiting for a job
    std::size_t done_waiting_ = 0;                   // jobs in in_flight_ that are done
    bool stopping_ = false;

    Vector<Job *> free_;
    Vector<Job *> all_jobs_;
    Vector<std::thread> workers_;
    Vector<State *> states_;
    std::size_t busy_ = 0;  // jobs acquired and not yet given back
};

}  // namespace vorn::file
