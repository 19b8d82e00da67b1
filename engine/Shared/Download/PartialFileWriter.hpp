#pragma once

#include <exception>
#include <filesystem>
#include <string_view>

namespace tessaro {

// Appends a download's bytes to its open partial file straight from the
// receive buffer, so whatever was received is in the file when a transfer
// stops. No writer thread: its extra copy and hand-over measured slower than
// writing in place, as writes mostly fill the page cache.
class PartialFileWriter {
public:
    // Takes ownership of `handle`, already positioned where bytes go.
    PartialFileWriter(int handle, std::filesystem::path path);
    // Closes the file.
    ~PartialFileWriter();
    PartialFileWriter(const PartialFileWriter&) = delete;
    PartialFileWriter& operator=(const PartialFileWriter&) = delete;

    // False once a write has failed; writes nothing further then.
    bool append(std::string_view chunk);
    // Closes the file; the first write or close error, if any.
    std::exception_ptr finish();

private:
    const std::filesystem::path path_;
    int handle_;
    int error_ = 0;
};

}  // namespace tessaro
