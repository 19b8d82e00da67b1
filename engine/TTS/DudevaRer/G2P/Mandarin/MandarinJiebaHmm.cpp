/*
 * Splits text into words by a Viterbi search over four character tags. wordLengths scores every
 * tag at every character from the tables' start, transition and emission log-probabilities, and
 * keeps a back-pointer for each tag. It then traces the best path back from the last character and
 * cuts a word after each end or single tag. segment breaks the text into characters, takes those
 * lengths and joins each word's characters back into one string.
 */
#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinJiebaHmm.hpp"

#include "engine/TTS/Shared/TextCharacters.hpp"

#include <limits>

namespace tessaro {
namespace {

using Scores = MandarinJiebaHmmTables::Scores;

// Tag indices as array positions, for indexing the tables' score arrays and the back-pointer rows.
constexpr std::size_t begin = static_cast<std::size_t>(JiebaHmmState::begin);
constexpr std::size_t middle = static_cast<std::size_t>(JiebaHmmState::middle);
constexpr std::size_t end = static_cast<std::size_t>(JiebaHmmState::end);
constexpr std::size_t single = static_cast<std::size_t>(JiebaHmmState::single);

// The states each state may follow; on a tie the first listed wins.
constexpr std::array<std::array<std::size_t, 2>, 4> predecessors{{
    {end, single},     // begin
    {middle, begin},   // middle
    {begin, middle},   // end
    {single, end},     // single
}};

constexpr double negativeInfinity = -std::numeric_limits<double>::infinity();
// A character absent from the emissions gets the same score in all four tags, so its tag is
// decided by its neighbours' scores and the transitions alone.
constexpr Scores unknownCharacter{MandarinJiebaHmmTables::unknownCharLogProb, MandarinJiebaHmmTables::unknownCharLogProb,
                                  MandarinJiebaHmmTables::unknownCharLogProb, MandarinJiebaHmmTables::unknownCharLogProb};

}  // namespace

std::vector<std::size_t> MandarinJiebaHmm::wordLengths(const std::vector<std::string_view>& characters) const {
    const std::size_t count = characters.size();
    // No characters give no words, and one character gives a single word of length 1, before any
    // table is read.
    if (count <= 1) return count == 0 ? std::vector<std::size_t>{} : std::vector<std::size_t>{1};
    // The table is keyed by std::string, so each lookup builds one from the view; the result
    // refers either to the table entry or to the shared unknown-character scores.
    const auto emission = [this](std::string_view character) -> const Scores& {
        const auto found = tables_.emit().find(std::string(character));
        return found == tables_.emit().end() ? unknownCharacter : found->second;
    };
    std::vector<Scores> score(count);
    std::vector<std::array<std::size_t, 4>> from(count);
    const Scores& first = emission(characters[0]);
    // Only begin and single can open a sentence; middle and end start at negative infinity.
    score[0] = {tables_.start()[begin] + first[begin], negativeInfinity, negativeInfinity,
                tables_.start()[single] + first[single]};
    from[0] = {begin, middle, end, single};
    for (std::size_t index = 1; index < count; ++index) {
        const Scores& emitted = emission(characters[index]);
        for (std::size_t state = 0; state < 4; ++state) {
            double best = negativeInfinity;
            // The search starts from the first listed predecessor and replaces it only on a
            // strictly greater score, so the first listed one wins ties, even when both candidates
            // are negative infinity.
            std::size_t bestState = predecessors[state][0];
            for (const std::size_t previous : predecessors[state]) {
                // Emission score plus the previous character's best score in that state plus the
                // transition from it.
                const double candidate = emitted[state] + (score[index - 1][previous] + tables_.trans()[previous][state]);
                if (candidate > best) {
                    best = candidate;
                    bestState = previous;
                }
            }
            score[index][state] = best;
            from[index][state] = bestState;
        }
    }
    std::vector<std::size_t> tags(count);
    // The last character must close a word, so only single and end compete, and end wins a tie.
    tags[count - 1] = score[count - 1][single] > score[count - 1][end] ? single : end;
    for (std::size_t index = count - 1; index > 0; --index) tags[index - 1] = from[index][tags[index]];

    std::vector<std::size_t> lengths;
    std::size_t wordStart = 0;
    for (std::size_t index = 0; index < count; ++index) {
        // A word closes at each end or single tag: tags begin, end, single over three characters
        // give lengths 2 and 1.
        if (tags[index] == end || tags[index] == single) {
            lengths.push_back(index + 1 - wordStart);
            wordStart = index + 1;
        }
    }
    if (wordStart < count) lengths.push_back(count - wordStart);
    return lengths;
}

std::vector<std::string> MandarinJiebaHmm::segment(std::string_view text) const {
    // Characters are extended grapheme clusters, so a word never splits one.
    const auto characters = TextCharacters::characters(text);
    std::vector<std::string> words;
    std::size_t next = 0;
    for (const std::size_t length : wordLengths(characters)) {
        std::string word;
        for (std::size_t index = next; index < next + length; ++index) word.append(characters[index]);
        words.push_back(std::move(word));
        next += length;
    }
    return words;
}

}  // namespace tessaro
