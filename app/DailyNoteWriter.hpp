#pragma once

#include "app/DailyNoteDocument.hpp"
#include "platform/runtime/MainExecutor.hpp"
#include "platform/runtime/Task.hpp"
#include "platform/runtime/ThreadPool.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quenly {

struct DailyNoteWriterState;

// The only writer of day files. Writes of one day run one after another and an older revision
// never replaces a newer one; different days are written in parallel. Lives on the main thread.
class DailyNoteWriter {
public:
    // Puts the bytes on disk; runs on a worker thread and may throw.
    using WriteAction = std::function<void(std::string_view bytes, const std::filesystem::path& file)>;

    // The executor and the pool outlive the writer.
    DailyNoteWriter(platform::runtime::MainExecutor& executor, platform::runtime::ThreadPool& pool,
                    WriteAction perform = &writeAtomically);
    DailyNoteWriter(const DailyNoteWriter&) = delete;
    DailyNoteWriter& operator=(const DailyNoteWriter&) = delete;

    // True when written; false when a revision at least as new was written already. Fails with
    // the error of encoding or of the write action.
    platform::runtime::Task<bool> write(DailyNoteSnapshot snapshot, std::filesystem::path file, std::string day,
                                        std::int64_t revision);

    // Creates the missing folders (0700) and replaces the file atomically (0600).
    static void writeAtomically(std::string_view bytes, const std::filesystem::path& file);

private:
    std::shared_ptr<DailyNoteWriterState> state_;
};

}  // namespace quenly
