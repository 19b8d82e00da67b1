#pragma once

#include "engine/Shared/Download/BlockPipeline.hpp"

#include <exception>
#include <filesystem>
#include <string_view>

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
    const std::filesystem::path path_;
    int handle_;
    BlockPipeline blocks_;
};

}  // namespace tessaro
