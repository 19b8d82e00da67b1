#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tessaro {

// The tag of one character in a jieba word split, in table order.
enum class JiebaHmmState : int { begin = 0, middle = 1, end = 2, single = 3 };

namespace JiebaHmmStates {
inline constexpr std::array<JiebaHmmState, 4> allCases{JiebaHmmState::begin, JiebaHmmState::middle,
                                                       JiebaHmmState::end, JiebaHmmState::single};
std::optional<JiebaHmmState> fromRawValue(int rawValue);
}  // namespace JiebaHmmStates

// The log-probabilities of the jieba word-split model, read from and written to
// its three files (start, transitions, emissions). An immutable value.
class MandarinJiebaHmmTables {
public:
    class LoadError : public std::runtime_error {
    public:
        enum class Case { truncated, wrongSize };

        static LoadError truncated(std::string label);
        static LoadError wrongSize(std::string table, std::size_t expected, std::size_t actual);

        Case errorCase() const { return case_; }
        // The structure's label, or the table's name for wrongSize.
        const std::string& label() const { return label_; }
        std::size_t expected() const { return expected_; }
        std::size_t actual() const { return actual_; }

    private:
        LoadError(Case errorCase, std::string label, std::size_t expected, std::size_t actual, const std::string& what);

        Case case_;
        std::string label_;
        std::size_t expected_ = 0;
        std::size_t actual_ = 0;
    };

    using Scores = std::array<double, 4>;
    using Emissions = std::unordered_map<std::string, Scores>;
    struct Files {
        std::string start;
        std::string trans;
        std::string emit;
    };

    // What a character missing from the emissions scores in every state.
    static constexpr double unknownCharLogProb = -3.14e38;

    // Parses the three files' bytes; throws LoadError.
    MandarinJiebaHmmTables(std::string_view startData, std::string_view transData, std::string_view emitData);
    MandarinJiebaHmmTables(Scores start, std::array<Scores, 4> trans, Emissions emit);

    // Reads jieba_hmm_start.bin, jieba_hmm_trans.bin and jieba_hmm_emit.bin in that
    // order; a read failure passes unchanged and stops there.
    static MandarinJiebaHmmTables load(const std::filesystem::path& directory);

    // The three files, every value narrowed to a 32-bit float, emissions in
    // ascending order of their character's first scalar.
    Files encoded() const;

    const Scores& start() const { return start_; }
    const std::array<Scores, 4>& trans() const { return trans_; }
    const Emissions& emit() const { return emit_; }

private:
    Scores start_{};
    std::array<Scores, 4> trans_{};
    Emissions emit_;
};

}  // namespace tessaro
