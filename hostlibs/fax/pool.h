/*
 * pool.h - the codec's worker threads, one pool for the whole process, for
 * the codec's own tile decoding and for any host that runs work of its own
 * beside it (a batch of conversions, say), so that the two together never
 * run more threads than the process has processors.
 *
 * faxParallelFor(count, maxThreads, body, context) calls body(context, i)
 * once for every i in [0, count) and returns when all calls have ended. The
 * calling thread takes part; at most maxThreads - 1 of the pool's threads
 * help it (maxThreads < 1: as many as the pool has), and only those that
 * are idle: a call made while every pool thread is busy runs on the caller
 * alone. Calls may nest (a body may call faxParallelFor, as a batch job
 * that loads a tiled image does); a nested call can always finish on its
 * own caller, so nesting never deadlocks. Indices are handed out in
 * increasing order to whichever thread asks next.
 *
 * The pool has faxPoolThreads() - 1 threads: the processors this process
 * may run on (its CPU affinity), the caller counting as one. They are
 * started on first need and end when the library is unloaded.
 *
 * body must not let an exception escape (the C++ wrapper below catches and
 * rethrows them). When no thread can be started the work is done on the
 * caller: the call itself cannot fail.
 */
#ifndef CALSG4_HOSTLIBS_FAX_POOL_H
#define CALSG4_HOSTLIBS_FAX_POOL_H

#include <stddef.h>

#if defined(_WIN32)
#define FAX_POOL_API
#else
#define FAX_POOL_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*FaxTaskBody)(void *context, size_t index);

FAX_POOL_API int faxPoolThreads(void);
FAX_POOL_API void faxParallelFor(size_t count, int maxThreads, FaxTaskBody body, void *context);

#ifdef __cplusplus
}  // extern "C"

#include <atomic>
#include <exception>
#include <mutex>

namespace fax {

// faxParallelFor with a callable f(size_t). The first exception a call of
// f throws is rethrown here once every call has ended; indices not yet
// handed out when it was thrown are skipped.
template <class F>
void parallelFor(size_t count, int maxThreads, F &&f) {
    struct Context {
        F &f;
        std::atomic<bool> failed;
        std::mutex mutex;
        std::exception_ptr error;
    } context{f, false, {}, {}};
    faxParallelFor(
        count, maxThreads,
        [](void *c, size_t i) {
            auto &ctx = *static_cast<Context *>(c);
            if (ctx.failed.load(std::memory_order_relaxed)) {
                return;
            }
            try {
                ctx.f(i);
            } catch (...) {
                std::lock_guard<std::mutex> lock(ctx.mutex);
                if (!ctx.error) {
                    ctx.error = std::current_exception();
                }
                ctx.failed = true;
            }
        },
        &context);
    if (context.error) {
        std::rethrow_exception(context.error);
    }
}

}  // namespace fax

#endif  // __cplusplus

#endif  // CALSG4_HOSTLIBS_FAX_POOL_H
