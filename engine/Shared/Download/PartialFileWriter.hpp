#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace tessaro {

// Appends a download's bytes to its open partial file on a thread of its own,
// so that receiving goes on while the disk catches up. A few 1 MiB blocks are
// in flight at most; a feeder that runs ahead waits for the disk.
class PartialFileWriter {
public:
    // Takes ownership of `handle`, already positioned where bytes go.
    PartialFileWriter(int handle, std::filesystem::path path);
    // Writes nothing further; closes the file.
    ~PartialFileWriter();
    PartialFileWriter(const PartialFileWriter&) = delete;
    PartialFileWriter& operator=(const PartialFileWriter&) = delete;

    // From one thread at a time. False once a write has failed.
    bool append(std::string_view chunk);
    // Writes everything appended and closes the file; the first write error, if any.
    std::exception_ptr finish();

private:
    void handOver();
    void writeBlocks();
    bool failed();

    const std::filesystem::path path_;
    int handle_;
    std::string block_;  // being filled by append
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> queued_;
    std::deque<std::string> spare_;  // written blocks kept for reuse
    bool writing_ = false;
    bool stopping_ = false;
    std::exception_ptr error_;
    std::thread thread_;
};

}  // namespace tessaro
