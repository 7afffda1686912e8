// pool.cpp - the process's pool of worker threads (pool.h).
//
// A call of faxParallelFor puts a Job on the pool's list and works through
// its indices itself; idle workers join jobs on the list that have indices
// left and room for another helper. Indices come from one atomic counter
// per job, so a helper costs the job nothing but its share of the work.
// The caller takes its job off the list once no index is left and waits
// for the helpers still inside one; the job lives on the caller's stack.
//
// After fork() the child has only the thread that forked: the pool then
// forgets its workers (without joining them, as they do not exist there)
// and starts new ones when the child needs them.
#include "hostlibs/fax/pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <new>

#if defined(__linux__)
#include <sched.h>
#endif
#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace {

struct Job {
    FaxTaskBody body;
    void *context;
    size_t count;
    std::atomic<size_t> next{0};
    int helpersWanted = 0;  // guarded by the pool's mutex, as the two below
    int helpers = 0;        // helpers that have joined
    int active = 0;         // helpers inside the job now

    Job(FaxTaskBody b, void *c, size_t n) : body(b), context(c), count(n) {}

    void work() {
        for (size_t i = next++; i < count; i = next++) {
            body(context, i);
        }
    }
    bool open() const { return helpers < helpersWanted && next.load() < count; }
};

// The processors this process may run on.
int processorCount() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        return std::max(1, CPU_COUNT(&set));
    }
#endif
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

class Pool {
  public:
    Pool() : capacity_(processorCount() - 1) {}
    ~Pool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread &thread : threads_) {
            thread.join();
        }
    }
    Pool(const Pool &) = delete;
    Pool &operator=(const Pool &) = delete;

    int threads() const { return capacity_ + 1; }

    void run(Job &job, int maxThreads) {
        int wanted = maxThreads < 1 ? capacity_ : maxThreads - 1;
        wanted =
            static_cast<int>(std::min<size_t>({static_cast<size_t>(std::max(wanted, 0)),
                                               static_cast<size_t>(capacity_), job.count - 1}));
        if (wanted > 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            try {
                jobs_.push_back(&job);
                job.helpersWanted = wanted;
                startThreads(wanted);
            } catch (...) {
                wanted = 0;  // no room on the list: the caller works alone
            }
        }
        if (wanted == 1) {
            wake_.notify_one();
        } else if (wanted > 1) {
            wake_.notify_all();
        }
        job.work();
        if (wanted > 0) {
            std::unique_lock<std::mutex> lock(mutex_);
            std::erase(jobs_, &job);
            finished_.wait(lock, [&] { return job.active == 0; });
        }
    }

    // fork() handlers: no worker holds the mutex while the process forks,
    // so that the child's copy is free.
    void beforeFork() { mutex_.lock(); }
    void afterForkInParent() { mutex_.unlock(); }
    void afterForkInChild() {
        // The workers' records stay behind, never joined or destroyed; the
        // condition variables may count waiters that are gone and are made
        // anew (the old ones are left as they are).
        new (orphans_) std::vector<std::thread>(std::move(threads_));
        threads_.clear();
        new (&wake_) std::condition_variable;
        new (&finished_) std::condition_variable;
        jobs_.clear();
        idle_ = 0;
        starting_ = 0;
        mutex_.unlock();
    }

  private:
    // Starts threads until `wanted` could be idle (under the mutex). A
    // thread that cannot be started leaves the work to those running.
    void startThreads(int wanted) {
        while (idle_ + starting_ < wanted && static_cast<int>(threads_.size()) < capacity_) {
            try {
                threads_.emplace_back([this] { serve(); });
            } catch (...) {
                return;
            }
            ++starting_;
        }
    }

    void serve() {
        std::unique_lock<std::mutex> lock(mutex_);
        --starting_;
        while (!stop_) {
            auto found = std::find_if(jobs_.begin(), jobs_.end(), [](Job *j) { return j->open(); });
            if (found == jobs_.end()) {
                ++idle_;
                wake_.wait(lock);
                --idle_;
                continue;
            }
            Job &job = **found;
            ++job.helpers;
            ++job.active;
            lock.unlock();
            job.work();
            lock.lock();
            if (--job.active == 0) {
                finished_.notify_all();
            }
        }
    }

    const int capacity_;  // worker threads at most
    std::mutex mutex_;
    std::condition_variable wake_;      // a job was added, or the pool stops
    std::condition_variable finished_;  // a job lost its last helper
    std::vector<Job *> jobs_;
    std::vector<std::thread> threads_;
    int idle_ = 0;      // workers waiting for a job
    int starting_ = 0;  // workers started that have not yet looked for one
    bool stop_ = false;
    // After fork: the parent's threads, kept here and never joined.
    alignas(std::vector<std::thread>) unsigned char orphans_[sizeof(std::vector<std::thread>)];
};

Pool &pool() {
    static Pool instance;
#if !defined(_WIN32)
    static const bool registered = [] {
        pthread_atfork([] { pool().beforeFork(); }, [] { pool().afterForkInParent(); },
                       [] { pool().afterForkInChild(); });
        return true;
    }();
    (void)registered;
#endif
    return instance;
}

}  // namespace

extern "C" {

FAX_POOL_API int faxPoolThreads(void) {
    return pool().threads();
}

FAX_POOL_API void faxParallelFor(size_t count, int maxThreads, FaxTaskBody body, void *context) {
    if (count == 0 || body == nullptr) {
        return;
    }
    Job job(body, context, count);
    if (count == 1 || maxThreads == 1) {
        job.work();
        return;
    }
#if defined(_WIN32)
    // A DLL cannot join threads while it is being unloaded (the loader lock
    // is held and an ending thread needs it), so a pool that outlives the
    // call would hang FreeLibrary: on Windows each call starts its helpers
    // and joins them before it returns.
    int helpers = maxThreads < 1 ? processorCount() - 1 : maxThreads - 1;
    helpers =
        static_cast<int>(std::min<size_t>(static_cast<size_t>(std::max(helpers, 0)), count - 1));
    std::vector<std::thread> threads;
    for (int t = 0; t < helpers; ++t) {
        try {
            threads.emplace_back([&job] { job.work(); });
        } catch (...) {
            break;  // the threads running, and the caller, do the rest
        }
    }
    job.work();
    for (std::thread &thread : threads) {
        thread.join();
    }
#else
    pool().run(job, maxThreads);
#endif
}

}  // extern "C"
