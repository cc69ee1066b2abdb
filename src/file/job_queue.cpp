#include "file/job_queue.hpp"

namespace vorn::file {

unsigned resolve_threads(unsigned threads) noexcept {
    if (threads != 0) return threads;
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
}

JobQueue::~JobQueue() {
    reset();
    for (Job *job : all_jobs_) {
        job->~Job();
        release_bytes(job);
    }
    if (inline_state_ != nullptr) {
        inline_state_->~WorkerState();
        release_bytes(inline_state_);
    }
}

void JobQueue::configure(unsigned threads, bool run_inline) noexcept {
    threads_ = resolve_threads(threads);
    inline_ = run_inline && threads_ == 1;
    // One job per worker and one being filled, plus one of slack for the
    // oldest job's output while several workers go on: memory grows
    // linearly with the thread count. (One worker needs no slack: the caller
    // hands it the next block before it drains the last one.)
    max_jobs_ = inline_ ? 1 : threads_ + (threads_ == 1 ? 1 : 2);
}

Job *JobQueue::acquire() noexcept {
    Job *job = nullptr;
    if (!free_.empty()) {
        job = free_.back();
        free_.pop_back();
    } else if (job_count_ < max_jobs_) {
        job = new (allocate_bytes(sizeof(Job))) Job();
        all_jobs_.push_back(job);
        ++job_count_;
    } else {
        return nullptr;
    }
    job->input_view = nullptr;
    job->input_len = 0;
    job->legacy = false;
    job->output_view = nullptr;
    job->drained = 0;
    job->status = VORNFILE_OK;
    job->done = false;
    return job;
}

void JobQueue::release(Job *job) noexcept { free_.push_back(job); }

void JobQueue::submit(Job *job) noexcept {
    // Workers start with the first job; if the system gives none, the jobs
    // run here.
    if (!inline_ && workers_.empty()) start_workers();
    if (inline_) {
        if (inline_state_ == nullptr) {
            inline_state_ = new (allocate_bytes(sizeof(WorkerState))) WorkerState();
        }
        function_(*job, settings_, *inline_state_);
        job->done = true;
        in_flight_.push_back(job);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        in_flight_.push_back(job);
    }
    work_ready_.notify_one();
}

Job *JobQueue::front() noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    return in_flight_.empty() ? nullptr : in_flight_.front();
}

Job *JobQueue::wait_front() noexcept {
    std::unique_lock<std::mutex> lock(mutex_);
    if (in_flight_.empty()) return nullptr;
    Job *job = in_flight_.front();
    job_done_.wait(lock, [job] { return job->done; });
    return job;
}

bool JobQueue::empty() noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    return in_flight_.empty();
}

bool JobQueue::is_done(const Job *job) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    return job->done;
}

void JobQueue::pop_front() noexcept {
    Job *job = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job = in_flight_.front();
        in_flight_.pop_front();
        if (next_to_run_ > 0) --next_to_run_;
    }
    free_.push_back(job);
}

void JobQueue::reset() noexcept {
    // Let running jobs finish (they use buffers we are about to reuse),
    // then drop everything in flight.
    stop_workers();
    for (Job *job : in_flight_) free_.push_back(job);
    in_flight_.clear();
    next_to_run_ = 0;
}

void JobQueue::start_workers() noexcept {
    stopping_ = false;
    for (unsigned i = 0; i < threads_; ++i) {
        try {
            if (states_.size() <= i) {
                states_.push_back(new (allocate_bytes(sizeof(WorkerState))) WorkerState());
            }
            workers_.emplace_back(&JobQueue::worker_loop, this, states_[i]);
        } catch (const std::system_error &) {
            // The system refused a thread: carry on with the ones we have.
            break;
        }
    }
    if (workers_.empty()) {
        // Not even one thread: run every job on the caller's thread.
        inline_ = true;
        threads_ = 1;
    }
}

void JobQueue::stop_workers() noexcept {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    work_ready_.notify_all();
    for (std::thread &worker : workers_) worker.join();
    workers_.clear();
    for (WorkerState *state : states_) {
        state->~WorkerState();
        release_bytes(state);
    }
    states_.clear();
    stopping_ = false;
}

void JobQueue::worker_loop(WorkerState *state) noexcept {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_ready_.wait(lock, [this] { return stopping_ || next_to_run_ < in_flight_.size(); });
        if (next_to_run_ >= in_flight_.size()) return;  // stopping, nothing left to run
        Job *job = in_flight_[next_to_run_++];
        lock.unlock();
        function_(*job, settings_, *state);
        lock.lock();
        job->done = true;
        job_done_.notify_all();
    }
}

}  // namespace vorn::file
