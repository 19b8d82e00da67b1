#pragma once

// Installed sound packs of generated WAV files behind the player's lookup.

#include "app/SoundPackLookup.hpp"

#include "tests/platform/audio/TestAudioFiles.hpp"

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenly::testing {

// One file of a pack: a stereo tone whose length in frames names it, or
// text that no reader accepts.
struct TrackFile {
    std::string id;
    std::int64_t frames;
    int rate = 48000;
    bool readable = true;
    double frequency = 440;
};

class FakeSoundPacks final : public SoundPackLookup {
public:
    std::map<std::string, SoundPack, std::less<>> packs;
    std::map<std::string, std::vector<std::filesystem::path>, std::less<>> installed;

    std::optional<SoundPack> pack(std::string_view id) const override {
        const auto found = packs.find(id);
        return found == packs.end() ? std::nullopt : std::optional(found->second);
    }
    std::optional<std::vector<std::filesystem::path>> installedTrackURLs(std::string_view id) const override {
        const auto found = installed.find(id);
        return found == installed.end() ? std::nullopt : std::optional(found->second);
    }

    // Writes the files into `folder` and lists the pack as installed.
    void install(const std::filesystem::path& folder, const std::string& id, SoundPack::Kind kind,
                 const std::vector<TrackFile>& files) {
        SoundPack pack{id, id + " title", "", kind, "leaf", {}};
        std::vector<std::filesystem::path> urls;
        for (const auto& file : files) {
            const auto path = folder / (id + "-" + file.id + ".wav");
            if (file.readable) {
                testing_audio::writeAudioFile(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, file.rate,
                                              testing_audio::interleavedTone(2, file.rate, file.frames, file.frequency));
            } else {
                std::ofstream(path) << "not audio";
            }
            SoundPackTrack track;
            track.id = track.title = file.id;
            track.file = file.id + ".wav";
            pack.tracks.push_back(track);
            urls.push_back(path);
        }
        packs[id] = pack;
        installed[id] = urls;
    }
};

}  // namespace quenly::testing
