/*
 * Builds, on demand, the front ends the store serves: the Mandarin, Japanese and French
 * grapheme-to-phoneme pipelines and the Spanish exception lexicon. Each loader checks its cache
 * and the store's state under the mutex, records the current generation, and then downloads and
 * parses with the lock released. The result is cached only if no cleanup has bumped the generation
 * in the meantime; the caller gets the result either way. Concurrent first calls may each build
 * their own copy, and the last one to finish under an unchanged generation is the one cached.
 */
#include "engine/TTS/DudevaRer/Pipeline/DudevaRerModelStore.hpp"

#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/TTS/DudevaRer/Assets/DudevaRerResourceDownloader.hpp"
#include "engine/TTS/DudevaRer/DudevaRerConstants.hpp"
#include "engine/TTS/DudevaRer/DudevaRerError.hpp"
#include "engine/TTS/DudevaRer/G2P/French/FrenchG2P.hpp"
#include "engine/TTS/DudevaRer/G2P/Japanese/JapaneseG2P.hpp"
#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinBertTokenizer.hpp"
#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinG2pwModel.hpp"
#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinJiebaHmmTables.hpp"
#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"
#include "engine/TTS/G2P/MultilingualG2PModel.hpp"

namespace tessaro {
namespace {

namespace fs = std::filesystem;
namespace Constants = DudevaRerConstants;

// Length of the window after a failed Spanish lexicon load, during which calls return the empty
// lexicon without trying again.
constexpr double spanishRetryDelaySeconds = 300;

DudevaRerError wrongVariant(std::string_view language, std::string_view variant) {
    return DudevaRerError(DudevaRerError::Case::inputProcessingFailed,
                          std::string(language) + " G2P requested on a non-" + std::string(variant) + " store");
}

// The shared multilingual model's answer for a word the French lexicon and rules leave open.
std::optional<std::string> frenchFallback(const std::string& word) {
    // Runs for every word that reaches the fallback, so the asset check comes before each model
    // query; the returned tokens are joined with no separator.
    DudevaRerResourceDownloader::ensureMultilingualG2PAssets(std::nullopt);
    const auto tokens = MultilingualG2PModel::shared().phonemize(word, MultilingualG2PLanguage::french);
    if (!tokens) return std::nullopt;
    std::string joined;
    for (const auto& token : *tokens) joined += token;
    return joined;
}

}  // namespace

MandarinG2P DudevaRerModelStore::mandarinG2PPipeline(std::stop_token stop) {
    fs::path root;
    std::uint64_t generation = 0;
    {
        const std::lock_guard lock(mutex_);
        // The cached pipeline is held by value, so callers get a copy.
        if (mandarinG2P_) return *mandarinG2P_;
        if (variant_ != DudevaRerVariant::mandarin) throw wrongVariant("Mandarin", "mandarin");
        if (!repoDirectory_) {
            throw DudevaRerError(DudevaRerError::Case::modelNotLoaded, "Mandarin G2P (repo not initialized)");
        }
        // Root and generation are copied out so the downloads below can run without the lock.
        root = *repoDirectory_;
        generation = generation_;
    }
    const auto folder = DudevaRerResourceDownloader::ensureMandarinG2P(root, stop);
    MandarinPinyinDict dict = MandarinPinyinDict::load(folder / Constants::g2pPinyinSingleFile,
                                                       folder / Constants::g2pPinyinPhrasesFile);
    std::optional<MandarinJiebaHmm> jiebaHmm;
    // The HMM tables are optional: a missing folder or a parse failure leaves segmentation without
    // the HMM, and the load continues.
    if (const auto hmmFolder = DudevaRerResourceDownloader::ensureMandarinJiebaHmm(root, stop)) {
        try {
            jiebaHmm.emplace(MandarinJiebaHmmTables::load(*hmmFolder));
            logger_.info("Loaded jieba HMM tables (emit chars=" + std::to_string(jiebaHmm->tables().emit().size()) +
                         ")");
        } catch (const std::exception& error) {
            logger_.warning(std::string("Jieba HMM tables failed to parse (") + error.what() +
                            "); HMM segmentation disabled.");
        }
    }
    const bool hasJieba = jiebaHmm.has_value();
    auto g2pw = loadG2pwIfAvailable(root, stop);
    const bool hasG2pw = g2pw != nullptr;
    MandarinG2P pipeline(std::move(dict), std::move(jiebaHmm), std::move(g2pw));
    {
        const std::lock_guard lock(mutex_);
        // The lexicon is applied under the lock, so a setMandarinCustomLexicon call made while the
        // pipeline was being built is not lost.
        pipeline.setCustomLexicon(mandarinCustomLexicon_);
        // A cleanup during the build leaves the cache empty; the pipeline is still returned below.
        if (generation == generation_) mandarinG2P_ = pipeline;
    }
    logger_.info("Loaded Mandarin G2P (phrases=" + std::to_string(pipeline.dict().phrases().size()) +
                 ", singles=" + std::to_string(pipeline.dict().singles().size()) +
                 ", jieba=" + (hasJieba ? "true" : "false") + ", g2pw=" + (hasG2pw ? "on" : "off") + ")");
    return pipeline;
}

std::shared_ptr<MandarinG2pwModel> DudevaRerModelStore::loadG2pwIfAvailable(const fs::path& repoDirectory,
                                                                            std::stop_token stop) {
    // Without a g2pW folder there is no model, and the pipeline runs on the dictionary alone.
    const auto folder = DudevaRerResourceDownloader::ensureMandarinG2pw(repoDirectory, stop);
    if (!folder) return nullptr;
    try {
        auto tokenizer = MandarinBertTokenizer::load(*folder / Constants::g2pwVocabFile);
        auto catalog = MandarinPolyphoneCatalog::load(*folder / Constants::g2pwPolyphonicCharsFile);
        platform::ml::MLModelConfiguration configuration;
        // The g2pW model runs on CPU and Neural Engine whatever compute units the store was given.
        configuration.computeUnits = platform::ml::MLComputeUnits::cpuAndNeuralEngine;
        auto model = platform::ml::MLModel::load(*folder / Constants::g2pwModelBundle, configuration);
        return std::make_shared<MandarinG2pwModel>(std::move(model), std::move(tokenizer), std::move(catalog), 512);
    } catch (const std::exception& error) {
        logger_.info(std::string("g2pW load failed (") + error.what() + ") \u2014 Mandarin G2P will run dict-only");
    }
    return nullptr;
}

std::shared_ptr<JapaneseG2P> DudevaRerModelStore::japaneseG2PPipeline(std::stop_token stop) {
    fs::path root;
    std::uint64_t generation = 0;
    {
        const std::lock_guard lock(mutex_);
        if (japaneseG2P_) return japaneseG2P_;
        // Unlike Mandarin, a store that has not loaded yet can still serve Japanese.
        if (variant_ != DudevaRerVariant::japanese) throw wrongVariant("Japanese", "japanese");
        // Before any load the Japanese repository folder of the models directory serves.
        root = repoDirectory_ ? *repoDirectory_
                              : DudevaRerResourceDownloader::repositoryDirectory(DudevaRerVariant::japanese, directory_);
        generation = generation_;
    }
    auto g2p = std::make_shared<JapaneseG2P>(DudevaRerResourceDownloader::ensureJapaneseG2P(root, stop));
    keepUnlessCleanedUp(generation, [&] { japaneseG2P_ = g2p; });
    logger_.info("Loaded Japanese G2P (MeCab + Cutlet)");
    return g2p;
}

std::shared_ptr<FrenchG2P> DudevaRerModelStore::frenchG2PPipeline(std::stop_token stop) {
    std::uint64_t generation = 0;
    {
        const std::lock_guard lock(mutex_);
        if (frenchG2P_) return frenchG2P_;
        if (variant_ != DudevaRerVariant::french) throw wrongVariant("French", "french");
        generation = generation_;
    }
    // The lexicon lives in the default synthesis cache, whatever the store's directory.
    auto lexicon = DudevaRerLexicon::contentsOf(
        DudevaRerResourceDownloader::ensureLexiconCache(Constants::frenchLexiconCacheFile, std::nullopt, stop));
    // The count is taken before the lexicon is moved into FrenchG2P, because a moved-from object
    // cannot be relied on.
    const auto entries = lexicon.lower().size();
    auto g2p = std::make_shared<FrenchG2P>(std::move(lexicon), frenchFallback);
    keepUnlessCleanedUp(generation, [&] { frenchG2P_ = g2p; });
    logger_.info("Loaded French G2P (" + std::to_string(entries) + " lexicon entries)");
    return g2p;
}

// Has no variant check and never fails for a missing lexicon: download or parse errors yield the
// empty lexicon and open a retry window. Cancellation is rethrown, so a stopped load is not
// mistaken for an unavailable lexicon.
DudevaRerLexicon DudevaRerModelStore::spanishLexicon(std::stop_token stop) {
    std::uint64_t generation = 0;
    {
        const std::lock_guard lock(mutex_);
        if (spanishLexiconCache_) return *spanishLexiconCache_;
        // Inside the window the empty lexicon comes back at once; for example, a failure at an
        // uptime of 100 s blocks retries until 400 s.
        if (spanishLexiconRetryAfter_ && clock_->uptime() < *spanishLexiconRetryAfter_) {
            return DudevaRerLexicon::empty();
        }
        generation = generation_;
    }
    try {
        auto lexicon = DudevaRerLexicon::contentsOf(
            DudevaRerResourceDownloader::ensureLexiconCache(Constants::spanishLexiconCacheFile, std::nullopt, stop));
        keepUnlessCleanedUp(generation, [&] { spanishLexiconCache_ = lexicon; });
        logger_.info("Loaded Spanish lexicon (" + std::to_string(lexicon.lower().size()) + " exceptions)");
        return lexicon;
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        logger_.warning(std::string("Spanish lexicon unavailable (") + error.what() +
                        "); using spelling rules only");
    }
    const double retryAfter = clock_->uptime() + spanishRetryDelaySeconds;
    // The retry time is stored only under the same generation, so after a cleanup the next call
    // tries again at once.
    keepUnlessCleanedUp(generation, [&] { spanishLexiconRetryAfter_ = retryAfter; });
    return DudevaRerLexicon::empty();
}

// Updates the cached pipeline, if any, and keeps the lexicon for pipelines built later, which
// mandarinG2PPipeline applies before caching them.
void DudevaRerModelStore::setMandarinCustomLexicon(MandarinCustomLexicon lexicon) {
    const std::lock_guard lock(mutex_);
    // Passed by copy, because the lexicon is moved into the field on the next line.
    if (mandarinG2P_) mandarinG2P_->setCustomLexicon(lexicon);
    mandarinCustomLexicon_ = std::move(lexicon);
}

}  // namespace tessaro
