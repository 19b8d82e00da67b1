/*
 * Finds which bucket lengths a model folder holds and opens one model, compiling its package on
 * first use. buckets scans the folder once and parses the number after the prefix in each model
 * entry's stem. open prefers an existing compiled bundle. Otherwise it compiles the package,
 * copies the result to a uniquely named staging path and renames that into place. A failed rename
 * is tolerated when a bundle appeared there meanwhile, and the staging and compiler folders are
 * removed on both success and failure.
 */
#include "engine/TTS/DudevaRer/V3/DudevaRerV3ModelFolder.hpp"

#include "engine/TTS/DudevaRer/V3/DudevaRerV3Error.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/foundation/Uuid.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <set>

namespace tessaro::DudevaRerV3ModelFolder {
namespace {

namespace fs = std::filesystem;
using platform::foundation::FileSystem;

// An optional sign, then digits only.
std::optional<std::int64_t> decimal(std::string_view text) {
    // "-12" strips to "12" and returns -12; "" or a lone "+" is empty after stripping and returns
    // nullopt.
    const bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (negative || text.front() == '+')) text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    // Digits too many for a 64-bit value make from_chars fail, which also yields nullopt.
    if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc()) return std::nullopt;
    return negative ? -value : value;
}

bool occupied(const fs::path& path) {
    std::error_code error;
    // symlink_status counts a dangling link as present; a status error counts as absent.
    return fs::exists(fs::symlink_status(path, error));
}

void removeQuietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// Publishes a copy of the freshly compiled bundle at `compiled`; the staging
// copy and the compiler's temporary folder never outlive the call.
void publish(const fs::path& package, const fs::path& compiled) {
    // The compiled bundle sits inside a temporary folder, so its parent is what gets removed
    // afterwards.
    const fs::path temporary = platform::ml::MLModel::compileModel(package);
    // A random suffix keeps concurrent publishers from sharing one staging path.
    const fs::path staging = compiled.string() + "." + platform::foundation::Uuid::random().string();
    try {
        FileSystem::copyItem(temporary, staging);
        try {
            FileSystem::moveItem(staging, compiled);
        } catch (const std::system_error&) {
            // The rethrow happens only while nothing is at the target; if a bundle is already
            // there, that bundle is loaded.
            if (!occupied(compiled)) throw;
        }
    } catch (...) {
        removeQuietly(staging);
        removeQuietly(temporary.parent_path());
        throw;
    }
    removeQuietly(staging);
    removeQuietly(temporary.parent_path());
}

}  // namespace

std::vector<std::int64_t> buckets(const fs::path& directory, const std::string& prefix) {
    std::set<std::int64_t> found;
    for (const auto& entry : fs::directory_iterator(directory)) {
        const fs::path& path = entry.path();
        const auto extension = path.extension();
        // A length present both as a package and as a compiled bundle is stored once by the set.
        if (extension != ".mlpackage" && extension != ".mlmodelc") continue;
        const std::string stem = path.stem().string();
        // For prefix "KokoroAlbert_" and "KokoroAlbert_64.mlmodelc", the stem's suffix "64" gives
        // 64. The size check keeps substr in range, and non-numeric suffixes are skipped below.
        if (!path.filename().string().starts_with(prefix) || stem.size() < prefix.size()) continue;
        if (const auto length = decimal(std::string_view(stem).substr(prefix.size()))) found.insert(*length);
    }
    return {found.begin(), found.end()};
}

std::shared_ptr<platform::ml::MLModel> open(const fs::path& directory, const std::string& name,
                                            platform::ml::MLComputeUnits computeUnits, bool lowPrecision) {
    const fs::path compiled = directory / (name + ".mlmodelc");
    const fs::path package = directory / (name + ".mlpackage");
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    configuration.allowLowPrecisionAccumulationOnGPU = lowPrecision;
    // An existing compiled bundle wins even when a package is also present.
    if (occupied(compiled)) return platform::ml::MLModel::load(compiled, configuration);
    if (!occupied(package)) throw DudevaRerV3Error::missingModel(name);
    publish(package, compiled);
    return platform::ml::MLModel::load(compiled, configuration);
}

}  // namespace tessaro::DudevaRerV3ModelFolder
