#pragma once
// The SHA-256 of each file of one outgoing transfer, computed at most once whoever asks first
// (pre-hashing, or an upload that hashed the file while sending it), with every job
// cancellable at once when the transfer is.

#include <asio.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tidewick {

class HashCache {
public:
    // Called on the hashing thread with the file's path right before a job reads it.
    using WillHash = std::function<void(const std::filesystem::path&)>;

    explicit HashCache(WillHash willHash = {});
    // Cancels the jobs still running: nobody can ask for their result any more.
    ~HashCache();
    HashCache(const HashCache&) = delete;
    HashCache& operator=(const HashCache&) = delete;

    // The lower-case hex SHA-256 of the whole file, nullopt when it could not be computed. The
    // first call starts a job on the blocking pool; every later call gets the same result,
    // nullopt included. Cancelling the caller does not stop the job; only `cancelAll` does.
    asio::awaitable<std::optional<std::string>> digest(std::filesystem::path url);
    // Forgets every job and cancels the running ones; their waiting callers get nullopt unless
    // the digest was already done. A later `digest` starts afresh.
    void cancelAll();
    // Jobs started so far; never goes down.
    int started() const;

    // A digest computed elsewhere (while the file was sent): later asks get it without a job.
    void remember(const std::filesystem::path& url, std::string digest);
    // A remembered digest; starts nothing.
    std::optional<std::string> remembered(const std::filesystem::path& url) const;
    // Lets go of a finished digest the caller keeps itself; a later ask computes it again.
    void forget(const std::filesystem::path& url);
    // Tells the hook that `url` is about to be hashed by someone other than a job.
    void willHash(const std::filesystem::path& url) const;

private:
    struct Job;
    mutable std::mutex lock_;
    // Keyed by the path's text: a path's parsed components would cost every file of a large
    // send a few hundred bytes more. A finished job's digest moves into `remembered_`.
    std::map<std::string, std::shared_ptr<Job>, std::less<>> tasks_;
    std::map<std::string, std::string, std::less<>> remembered_;
    int started_ = 0;
    WillHash willHash_;
};

}  // namespace tidewick
