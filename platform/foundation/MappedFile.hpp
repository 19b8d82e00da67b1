#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace platform::foundation {

// A read-only view of a whole regular file (an empty file maps to nothing).
// Where the kernel refuses the mapping, the file is read into memory instead.
class MappedFile {
public:
    // Throws std::system_error, also for a folder, FIFO or other non-regular file.
    static std::shared_ptr<const MappedFile> map(const std::filesystem::path& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    const std::byte* data() const { return data_; }
    std::size_t byteCount() const { return size_; }
    std::string_view bytes() const { return {reinterpret_cast<const char*>(data_), size_}; }

private:
    MappedFile(const std::byte* data, std::size_t size, bool mapped) : data_(data), size_(size), mapped_(mapped) {}
    explicit MappedFile(std::string contents);

    std::string contents_;
    const std::byte* data_;
    std::size_t size_;
    bool mapped_;
};

}  // namespace platform::foundation
