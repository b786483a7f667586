/*
 * Computes file digests on blocking threads and lets concurrent callers share one job per path. A
 * path is looked up first among the finished digests, then among the jobs, and only then is a new
 * job started. The first waiter to resume with a digest moves it from the job map to the digest
 * map. One mutex guards both maps and the counter, and it is never held across a wait or while a
 * file is read.
 */
#include "kit/engine/hash_cache.h"

#include <vector>

#include "kit/common/blocking_io.h"
#include "kit/common/cancellation.h"
#include "kit/common/one_shot.h"
#include "kit/foundations/file_io.h"

namespace tidewick {
namespace fs = std::filesystem;

// Held jointly by the map, the blocking task and each waiter, so the result stays valid after
// cancelAll has dropped the map's entry.
struct HashCache::Job {
    CancellationToken token;
    std::shared_ptr<OneShot<std::optional<std::string>>> result =
        OneShot<std::optional<std::string>>::make();
};

HashCache::HashCache(WillHash willHash) : willHash_(std::move(willHash)) {}

HashCache::~HashCache() {
    cancelAll();
}

asio::awaitable<std::optional<std::string>> HashCache::digest(fs::path url) {
    std::shared_ptr<Job> job;
    {
        // Lookup and insertion happen under one lock, so two callers asking for the same path at
        // once cannot both start a job.
        std::lock_guard lock(lock_);
        if (auto known = remembered_.find(url.native()); known != remembered_.end())
            co_return known->second;
        auto found = tasks_.find(url.native());
        if (found != tasks_.end()) {
            job = found->second;
        } else {
            ++started_;
            job = std::make_shared<Job>();
            tasks_.emplace(url.native(), job);
            // The job owns everything it touches: it may outlive this cache.
            BlockingIO::detach([job, url, hook = willHash_] {
                const CancellationToken token = job->token;
                // A job cancelled while still queued ends here without calling the hook or opening
                // the file, but it must still complete the result or its waiters would hang.
                if (token.isCancelled()) {
                    job->result->complete(std::nullopt);
                    return;
                }
                std::optional<std::string> digest;
                try {
                    if (hook)
                        hook(url);
                    digest = FileHasher::sha256(url, [token] { return token.isCancelled(); });
                } catch (...) {
                    // A throw from the hook or the hasher becomes nullopt, so the result is
                    // completed on this path too.
                    digest.reset();
                }
                job->result->complete(std::move(digest));
            });
        }
    }
    auto digest = co_await job->result->wait();
    // A failed job stays in `tasks_`, which is how later callers get the same nullopt instead of a
    // new attempt.
    if (digest) {
        // Kept as the digest alone: a job holds its token and its waiters' state for every file.
        std::lock_guard lock(lock_);
        // With several waiters the first one moves the digest and the others find no entry.
        // Comparing the job also protects a newer one, started for the same path after cancelAll,
        // from being erased by a waiter of the old one.
        if (auto found = tasks_.find(url.native()); found != tasks_.end() && found->second == job) {
            // Leaves a digest in place that `remember` stored while the job was running.
            remembered_.try_emplace(url.native(), *digest);
            tasks_.erase(found);
        }
    }
    co_return digest;
}

void HashCache::cancelAll() {
    std::map<std::string, std::shared_ptr<Job>, std::less<>> taken;
    {
        std::lock_guard lock(lock_);
        // Swapping empties the map under the lock, and the tokens are cancelled after it is
        // released, so whatever cancelling sets off does not run with the mutex held.
        taken.swap(tasks_);
        remembered_.clear();
    }
    for (auto& [url, job] : taken)
        job->token.cancel();
}

int HashCache::started() const {
    std::lock_guard lock(lock_);
    return started_;
}

void HashCache::remember(const fs::path& url, std::string digest) {
    std::lock_guard lock(lock_);
    remembered_.insert_or_assign(url.native(), std::move(digest));
}

std::optional<std::string> HashCache::remembered(const fs::path& url) const {
    std::lock_guard lock(lock_);
    if (auto known = remembered_.find(url.native()); known != remembered_.end())
        return known->second;
    return std::nullopt;
}

void HashCache::forget(const fs::path& url) {
    std::lock_guard lock(lock_);
    remembered_.erase(url.native());
}

void HashCache::willHash(const fs::path& url) const {
    if (willHash_)
        willHash_(url);
}

}  // namespace tidewick
