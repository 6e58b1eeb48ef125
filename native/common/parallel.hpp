// Splitting a pure C++ loop over rows across threads.
//
// For loops that touch no Python object: the caller releases the GIL around
// run_in_blocks. The number of threads is the machine's, capped by
// OMP_NUM_THREADS when that is set to a positive number (the convention
// numpy's and scikit-learn's native libraries follow), and by the work: a
// thread gets at least `min_rows` rows.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace kestro {

// How many threads a loop over `rows` rows should use (at least 1).
inline std::size_t worker_count(std::size_t rows, std::size_t min_rows) {
    std::size_t workers = std::max(1u, std::thread::hardware_concurrency());
    if (const char *limit = std::getenv("OMP_NUM_THREADS")) {
        char *end = nullptr;
        const long value = std::strtol(limit, &end, 10);
        if (end != limit && value > 0) {
            workers = std::min(workers, static_cast<std::size_t>(value));
        }
    }
    return std::max<std::size_t>(1, std::min(workers, rows / std::max<std::size_t>(1, min_rows)));
}

// The rows [begin, end) of block `block` of `blocks` contiguous blocks
// covering [0, rows), as run_in_blocks deals them.
inline std::pair<std::size_t, std::size_t> block_range(std::size_t block, std::size_t blocks,
                                                       std::size_t rows) {
    const std::size_t per = (rows + blocks - 1) / blocks;
    const std::size_t begin = std::min(rows, block * per);
    return {begin, std::min(rows, begin + per)};
}

// Calls body(begin, end) on `workers` contiguous blocks covering [0, rows),
// one per thread (the calling thread takes the first), and waits for all.
// An exception thrown by a block is rethrown here once every thread is done.
template <typename Body>
void run_in_blocks(std::size_t rows, std::size_t workers, Body &&body) {
    if (workers <= 1 || rows < 2) {
        body(std::size_t{0}, rows);
        return;
    }
    std::vector<std::exception_ptr> failures(workers);
    auto guarded = [&](std::size_t w) {
        const auto [begin, end] = block_range(w, workers, rows);
        try {
            body(begin, end);
        } catch (...) {
            failures[w] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(workers - 1);
    for (std::size_t w = 1; w < workers; ++w) {
        threads.emplace_back(guarded, w);
    }
    guarded(0);
    for (auto &thread : threads) {
        thread.join();
    }
    for (auto &failure : failures) {
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
}

// Helper threads kept for a series of parallel jobs: they start once and
// sleep between jobs, which costs far less than starting threads per job,
// and a job can run while the calling thread does other work. The jobs must
// not touch Python objects unless the caller makes sure, as for
// run_in_blocks, that no Python code runs meanwhile.
class ThreadTeam {
   public:
    explicit ThreadTeam(std::size_t helpers);
    // Waits for the running job, then stops the threads.
    ~ThreadTeam();
    ThreadTeam(const ThreadTeam &) = delete;
    ThreadTeam &operator=(const ThreadTeam &) = delete;

    std::size_t helpers() const { return threads_.size(); }
    // Starts job(h) on every helper h and returns at once; a job started
    // before must have been waited for.
    void start(std::function<void(std::size_t)> job);
    // Waits for the started job, if any; rethrows the first exception one
    // of its helpers threw.
    void wait();

   private:
    void serve(std::size_t helper);
    // Waits for the running job, then ends the threads.
    void stop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::function<void(std::size_t)> job_;
    std::size_t generation_ = 0;  // of the latest job
    std::size_t running_ = 0;     // helpers still on it
    bool stopping_ = false;
    std::exception_ptr failure_;
    std::vector<std::thread> threads_;
};

}  // namespace kestro
