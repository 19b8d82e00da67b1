/*
 * Holds one variant's LuxTTS models behind a mutex and loads them lazily. loadIfNeeded gets the
 * repository folder from the downloader, then loads the text encoder, the flow-matching decoder
 * and the tokenizer; vocoder loads one bucket's model on first request and caches it under that
 * bucket. Every download and load runs outside the lock after reading the generation counter.
 * unload clears the slots and bumps that counter, so a load begun before it finds the counter
 * changed at store time and throws CancellationError. Accessors copy the shared pointer out under
 * the lock, so a caller's copy outlives an unload.
 */
#include "engine/TTS/LuxTTS/LuxTtsModelStore.hpp"

#include "engine/ModelNames.hpp"
#include "engine/Shared/CompiledModelLoader.hpp"
#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/LoggerCategories.hpp"
#include "engine/TTS/LuxTTS/LuxTtsError.hpp"
#include "engine/TTS/LuxTTS/LuxTtsResourceDownloader.hpp"

#include <chrono>
#include <cstdio>

namespace tessaro {
namespace {

namespace fs = std::filesystem;
namespace Names = ModelNames::LuxTts;
using platform::ml::MLComputeUnits;

// Formats an elapsed duration as seconds with two decimals, e.g. 1234 ms gives "1.23".
std::string seconds(std::chrono::steady_clock::duration elapsed) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", std::chrono::duration<double>(elapsed).count());
    return text;
}

}  // namespace

LuxTtsModelStore::LuxTtsModelStore(std::optional<fs::path> directory, std::string variant,
                                   std::optional<MLComputeUnits> computeUnitsOverride)
    : logger_(std::string(LoggerCategories::luxTtsModelStore)), directory_(std::move(directory)),
      variant_(std::move(variant)), computeUnitsOverride_(computeUnitsOverride) {}

// Vocoders are not counted, so this turns true before any bucket is loaded; it reads the slots
// without locking, and its caller here holds mutex_.
bool LuxTtsModelStore::isLoaded() const { return textEncoderModel_ && fmDecoderModel_ && loadedTokenizer_; }

// The generation check and the store happen under one lock, so an unload can never fall between
// them and be undone by a late store.
template <typename T> void LuxTtsModelStore::keep(T& slot, T value, std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    if (generation != generation_) throw CancellationError();
    slot = std::move(value);
}

// An override applies to every model. Otherwise only the encoder and decoder of Names::aneVariant
// get CPU plus Neural Engine; vocoders (false) and every other variant get CPU plus GPU.
platform::ml::MLModelConfiguration LuxTtsModelStore::configuration(bool encoderOrDecoder) const {
    platform::ml::MLModelConfiguration made;
    if (computeUnitsOverride_) {
        made.computeUnits = *computeUnitsOverride_;
    } else if (encoderOrDecoder && variant_ == Names::aneVariant) {
        made.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
    } else {
        made.computeUnits = MLComputeUnits::cpuAndGPU;
    }
    return made;
}

void LuxTtsModelStore::loadIfNeeded(const ProgressHandler& progressHandler, const HubTask& task) {
    // The generation is read before the download, so an unload during the download or any load
    // makes the later keep throw.
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (isLoaded()) return;
        generation = generation_;
    }
    // Runs unlocked and may block for a whole download; unload can proceed meanwhile.
    const fs::path repository = LuxTtsResourceDownloader::ensureModels(directory_, variant_, progressHandler, task);
    {
        std::lock_guard lock(mutex_);
        // Stored without a generation check; unload never clears it, so vocoder can still find the
        // folder after an unload.
        repoDirectory_ = repository;
    }
    logger_.info("Loading LuxTTS CoreML models (" + variant_ + "/) from " + repository.string() + "\u2026");
    const auto start = std::chrono::steady_clock::now();
    const auto config = configuration(true);
    // Each slot is tested under the lock, so a repeated call after a partial failure loads only
    // the parts still absent.
    const auto missing = [this](const auto& slot) {
        std::lock_guard lock(mutex_);
        return !slot;
    };
    if (missing(textEncoderModel_)) {
        keep(textEncoderModel_, loadModel(repository, Names::textEncoderFile(variant_), config), generation);
    }
    if (missing(fmDecoderModel_)) {
        keep(fmDecoderModel_, loadModel(repository, Names::fmDecoderFile(variant_), config), generation);
    }
    if (missing(loadedTokenizer_)) {
        // The tokenizer is built from the repository's tokens file before keep; a cancelled pass
        // discards it at keep.
        keep(loadedTokenizer_,
             std::shared_ptr<const LuxTtsTokenizer>(std::make_shared<LuxTtsTokenizer>(repository / Names::tokensFile)),
             generation);
    }
    logger_.info("LuxTTS models loaded in " + seconds(std::chrono::steady_clock::now() - start) + "s");
}

LuxTtsModelStore::Model LuxTtsModelStore::textEncoder() const {
    std::lock_guard lock(mutex_);
    if (!textEncoderModel_) throw LuxTtsError::notInitialized();
    return textEncoderModel_;
}

LuxTtsModelStore::Model LuxTtsModelStore::fmDecoder() const {
    std::lock_guard lock(mutex_);
    if (!fmDecoderModel_) throw LuxTtsError::notInitialized();
    return fmDecoderModel_;
}

std::shared_ptr<const LuxTtsTokenizer> LuxTtsModelStore::tokenizer() const {
    std::lock_guard lock(mutex_);
    if (!loadedTokenizer_) throw LuxTtsError::notInitialized();
    return loadedTokenizer_;
}

// A cached bucket returns at once without touching the repository; a miss needs repoDirectory_,
// which only a loadIfNeeded that got past its download sets.
LuxTtsModelStore::Model LuxTtsModelStore::vocoder(std::int64_t bucket) {
    fs::path repository;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (const auto found = vocoderModels_.find(bucket); found != vocoderModels_.end()) return found->second;
        if (!repoDirectory_) throw LuxTtsError::notInitialized();
        repository = *repoDirectory_;
        generation = generation_;
    }
    // Bucket 282 selects the 282 file and any other value the 555 file, cached under the bucket as
    // asked.
    const std::string fileName(bucket == 282 ? Names::vocoder282File : Names::vocoder555File);
    Model model = loadModel(repository, fileName, configuration(false));
    std::lock_guard lock(mutex_);
    // An unload during this load discards the model and throws instead of caching it.
    if (generation != generation_) throw CancellationError();
    vocoderModels_[bucket] = model;
    return model;
}

// Bumping the generation cancels every load still in flight; repoDirectory_ is kept.
void LuxTtsModelStore::unload() {
    std::lock_guard lock(mutex_);
    textEncoderModel_.reset();
    fmDecoderModel_.reset();
    loadedTokenizer_.reset();
    vocoderModels_.clear();
    ++generation_;
}

LuxTtsModelStore::Model LuxTtsModelStore::loadModel(const fs::path& repository, const std::string& fileName,
                                                    const platform::ml::MLModelConfiguration& configuration) const {
    const fs::path path = repository / fileName;
    std::error_code ignored;
    // The existence check comes first so that an absent file is reported as modelFileNotFound, not
    // as a corrupted model; an error while checking counts as absent.
    if (!fs::exists(path, ignored)) throw LuxTtsError::modelFileNotFound(fileName);
    Model model;
    try {
        // Any std::exception from the loader becomes corruptedModel carrying the file name and the
        // loader's message.
        model = loadBundleOrPackage(path, configuration);
    } catch (const std::exception& error) {
        throw LuxTtsError::corruptedModel(fileName, error.what());
    }
    logger_.info("Loaded " + fileName);
    return model;
}

}  // namespace tessaro
