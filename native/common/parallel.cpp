// The helper threads of ThreadTeam; see parallel.hpp.
#include "common/parallel.hpp"

namespace kestro {

// If starting a thread throws, stop() joins the helpers already started (running_ is still 0, so
// it does not wait) before the error goes on.
ThreadTeam::ThreadTeam(std::size_t helpers) {
    threads_.reserve(helpers);
    try {
        for (std::size_t h = 0; h < helpers; ++h) {
            threads_.emplace_back(&ThreadTeam::serve, this, h);
        }
    } catch (...) {
        stop();
        throw;
    }
}

ThreadTeam::~ThreadTeam() { stop(); }

void ThreadTeam::stop() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Stopping waits for the current job first, so no helper leaves while running_ still
        // counts it.
        done_.wait(lock, [&] { return running_ == 0; });
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto &thread : threads_) {
        thread.join();
    }
}

void ThreadTeam::start(std::function<void(std::size_t)> job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job_ = std::move(job);
        failure_ = nullptr;
        // With zero helpers running_ is 0 and wait() returns at once.
        running_ = threads_.size();
        // A helper runs a job only when generation_ differs from the last one it ran, so each
        // helper runs each job once.
        ++generation_;
    }
    wake_.notify_all();
}

void ThreadTeam::wait() {
    std::exception_ptr failure;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return running_ == 0; });
        failure = std::exchange(failure_, nullptr);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void ThreadTeam::serve(std::size_t helper) {
    std::size_t seen = 0;
    for (;;) {
        std::function<void(std::size_t)> *job = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) {
                return;
            }
            seen = generation_;
            // The job is called through job_ outside the lock; start() must not replace it before
            // wait() returns.
            job = &job_;
        }
        std::exception_ptr failure;
        try {
            (*job)(helper);
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // Only the first failure is kept; later ones are dropped.
        if (failure && !failure_) {
            failure_ = failure;
        }
        if (--running_ == 0) {
            done_.notify_all();
        }
    }
}

}  // namespace kestro
