// The input is a vocabulary document, a NUL byte, then token ids as 16-bit
// little-endian pairs. The ids are joined as both recognisers join them, split
// into SenseVoice tags and assembled into Paraformer words.
#include "engine/ASR/Paraformer/ParaformerTimestamps.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/CTC/CtcDecoder.hpp"
#include "engine/ASR/Parakeet/TokenVocabulary.hpp"
#include "engine/ASR/SenseVoice/SenseVoiceTranscription.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto split = input.find('\0');
    if (split == std::string_view::npos) return 0;
    const auto vocabulary = tessaro::parseArrayOrIdObjectVocabulary(input.substr(0, split));
    if (!vocabulary) return 0;
    std::vector<std::int64_t> ids;
    for (std::size_t i = split + 1; i + 1 < size; i += 2) ids.push_back(data[i] | (data[i + 1] << 8));

    const std::string raw = tessaro::decodeCtcTokenIds(ids, *vocabulary);
    if (tessaro::SenseVoiceTranscription::fromRawText(raw).text.size() > raw.size()) __builtin_trap();

    std::vector<tessaro::TimestampedSegment> tokens;
    for (const std::int64_t id : ids) {
        const auto text = vocabulary->find(id);
        if (text == vocabulary->end()) continue;
        const auto start = static_cast<double>(tokens.size()) * 0.02;
        tokens.push_back({start, start + 0.02, text->second});
    }
    for (const auto& word : tessaro::ParaformerTimestamps::assembleWords(tokens)) {
        if (word.startTime < 0 || word.endTime < word.startTime) __builtin_trap();
    }
    return 0;
}
