/*
 * Exercises PocketTtsVoiceCloner against scripted encoder models built in a temporary folder.
 * Recordings, given as WAV files or as sample vectors, are padded or cut to a fixed encoder input
 * and encoded. The frames are trimmed to the ones the recording covers, optionally reprojected
 * through a speaker projection, and saved to and loaded from raw float files. Expected prompts are
 * rebuilt independently with pocket::encoderValue, so the tests compare exact values rather than
 * sizes. The fixture hands out encoders with unique ids, writes WAV files into its folder and can
 * capture the cloner's log lines.
 */
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsVoiceCloner.hpp"

#include "engine/Shared/AudioConverter.hpp"
#include "engine/TTS/PocketTTS/PocketTTSError.hpp"
#include "platform/log/SystemLog.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "tests/engine/TTS/PocketTTS/PocketTtsStepFixture.hpp"
#include "tests/platform/audio/TestAudioFiles.hpp"
#include "tests/support/PocketTtsComputingPack.hpp"
#include "tests/support/PocketTtsPackFiles.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

namespace tessaro {
namespace {

namespace pocket = testsupport::pocket_tts;
namespace steps = pocket_tts_steps;
using Cloner = PocketTtsVoiceCloner;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

// Samples that differ from frame to frame: sample i = sin(i / 100) / 2.
std::vector<float> recording(std::size_t count) {
    // The sine changes slowly but steadily, so neighbouring frames differ and a wrong frame offset
    // or count shows up as a value mismatch.
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<float>(std::sin(static_cast<double>(i) / 100) / 2);
    return samples;
}

// What the scripted encoder gives for these samples, frame after frame.
std::vector<float> encoded(const std::vector<float>& samples, int frames, int width) {
    // Zero-padding to 240000 samples, and cutting longer input there, mirrors the fixed encoder
    // input that the first test's log lines report; a 24000-sample recording thus ends in 216000
    // zeros.
    std::vector<float> input(240000);
    std::copy_n(samples.begin(), std::min<std::size_t>(samples.size(), input.size()), input.begin());
    std::vector<float> values;
    for (int frame = 0; frame < frames; ++frame) {
        // Values are laid out frame-major, with frame f and column c at f * width + c, the same
        // layout that audioPrompt is compared in.
        for (int column = 0; column < width; ++column) values.push_back(pocket::encoderValue(input, frame, column));
    }
    return values;
}

// Returns the exception text, or "no error" when body returns, so EXPECT_EQ on the result prints
// the actual message on a mismatch instead of only reporting a missing throw.
std::string failure(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

class PocketTtsVoiceClonerTest : public ::testing::Test {
protected:
    // Clearing the capture stops the logging callback, which captures this, from being called once
    // the fixture's mutex and vector are gone.
    ~PocketTtsVoiceClonerTest() override { platform::log::SystemLog::setCapture({}); }

    std::shared_ptr<platform::ml::MLModel> encoder(pocket::EncoderScript script = {}) {
        // made is static, so no two scripted encoders built during the run share an id, even when
        // their scripts are equal.
        script.id = "cloner_encoder" + std::to_string(++made);
        return pocket::loadScripted(folder.path(), pocket::mimiEncoderFunction(script));
    }

    std::filesystem::path wav(const std::string& name, int rate, int channels, const std::vector<float>& interleaved) {
        const auto file = folder / name;
        // Samples are written as 32-bit float WAV, so generated values need no integer
        // quantisation on the way through the file.
        testing_audio::writeAudioFile(file, SF_FORMAT_WAV | SF_FORMAT_FLOAT, channels, rate, interleaved);
        return file;
    }

    void captureLog() {
        platform::log::SystemLog::setCapture([this](const platform::log::LogEntry& entry) {
            std::lock_guard lock(logMutex);
            // Only the cloner's category is kept; this lock pairs with the one in logLines so the
            // vector is never read while being appended to.
            if (entry.category == "PocketTtsVoiceCloner") logged.push_back(entry.message);
        });
    }
    std::vector<std::string> logLines() {
        std::lock_guard lock(logMutex);
        return logged;
    }

    testsupport::TemporaryFolder folder;
    static inline int made = 0;
    std::mutex logMutex;
    std::vector<std::string> logged;
};

TEST_F(PocketTtsVoiceClonerTest, RecordingsGiveAFrameForEveryStartedTwentiethOfASecond) {
    captureLog();
    const auto model = encoder();
    // 12000 samples at 24 kHz is 0.5 s, below the 1 s minimum, so cloning is refused before
    // encoding.
    EXPECT_EQ(failure([&] { Cloner::cloneVoice(wav("half.wav", 24000, 1, recording(12000)), *model, std::nullopt); }),
              "Processing failed: Audio too short for voice cloning: 0.50s (minimum 1.0s required)");

    // The expected counts fit one frame per started 1920 samples: 24000 samples is 12.5 frames,
    // rounded up to 13, and the 240000-sample cap gives 125.
    const auto second = recording(24000);
    const auto voice = Cloner::cloneVoice(wav("second.wav", 24000, 1, second), *model, std::nullopt);
    EXPECT_EQ(voice.promptLength, 13);
    EXPECT_EQ(voice.audioPrompt, encoded(second, 13, 1024));
    EXPECT_EQ(voice.cacheSnapshot, std::nullopt);

    const auto twelve = recording(12 * 24000);
    // Twelve seconds exceed the cap, so only the first 240000 samples reach the encoder and all
    // 125 of its frames are kept.
    const auto longVoice = Cloner::cloneVoice(wav("twelve.wav", 24000, 1, twelve), *model, std::nullopt);
    EXPECT_EQ(longVoice.promptLength, 125);
    EXPECT_EQ(longVoice.audioPrompt, encoded({twelve.begin(), twelve.begin() + 240000}, 125, 1024));

    const auto lines = logLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Encoding 24000 samples (1.00s) padded/truncated to 240000"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Encoding 240000 samples (12.00s) padded/truncated to 240000"),
              lines.end());
    // This line comes from the one-second clone: the encoder sees the padded 240000 samples and
    // returns 125 frames, of which only the 13 the recording covers are used.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Encoded 125 frames, using 13"), lines.end());
}

TEST_F(PocketTtsVoiceClonerTest, FewerEncoderFramesCapTheVoice) {
    // Three seconds would cover 38 frames, but a script limiting the encoder to 20 frames makes
    // the encoder's count the bound.
    const auto voice = Cloner::cloneVoice(recording(24000 * 3), *encoder({.frames = 20}), std::nullopt);
    EXPECT_EQ(voice.promptLength, 20);
}

TEST_F(PocketTtsVoiceClonerTest, UnreadableAndEmptyFilesSayWhy) {
    const auto model = encoder();
    // A WAV with no samples fails inside loading, so the loader's own error is nested in the
    // cloner's message.
    EXPECT_EQ(failure([&] { Cloner::cloneVoice(wav("empty.wav", 24000, 1, {}), *model, std::nullopt); }),
              "Processing failed: Failed to load audio file: Processing failed: Audio file contains no samples");
    folder.write("noise.wav", "not audio at all");
    // Bytes in no audio format also fail as a load error; only the message prefix is fixed by this
    // test.
    EXPECT_TRUE(failure([&] { Cloner::cloneVoice(folder / "noise.wav", *model, std::nullopt); })
                    .starts_with("Processing failed: Failed to load audio file: "));
}

TEST_F(PocketTtsVoiceClonerTest, OtherRatesAndChannelsGoThroughTheAudioConverter) {
    const auto model = encoder();
    const auto stereo = testing_audio::interleavedTone(2, 44100, 3 * 44100, 220);
    const auto file = wav("stereo.wav", 44100, 2, stereo);
    // Resampling 3 s of 44.1 kHz stereo to 24 kHz yields about 72000 single-channel samples; the
    // tolerance allows a couple of samples either way.
    const auto converted = AudioConverter(24000.0).resampleAudioFile(file);
    ASSERT_NEAR(static_cast<double>(converted.size()), 72000, 2);
    const auto fromFile = Cloner::cloneVoice(file, *model, std::nullopt);
    // Equality means the file path converts rate and channels exactly as AudioConverter does;
    // 72000 samples give 37.5 frames, rounded up to 38.
    EXPECT_EQ(fromFile, Cloner::cloneVoice(converted, *model, std::nullopt));
    EXPECT_EQ(fromFile.promptLength, 38);
}

TEST_F(PocketTtsVoiceClonerTest, Float16AndStridedConditioningReadAsTheDenseFloat32One) {
    const auto samples = recording(5 * 24000);
    const auto dense = Cloner::cloneVoice(samples, *encoder(), std::nullopt);
    // The float16 script must give prompts equal to the dense float32 ones exactly, not merely
    // within a tolerance.
    EXPECT_EQ(Cloner::cloneVoice(samples, *encoder({.type = "float16"}), std::nullopt), dense);

    // Frames 1040 values apart, the columns first.
    const int frames = 63;
    // Each frame row holds 1040 floats, of which the first 1024 are the view's columns, leaving 16
    // unused per frame; 5 s is 120000 samples, 62.5 frames, so 63.
    auto storage = MLMultiArray::make({1, frames, 1040}, MLMultiArrayDataType::float32);
    const auto strided = MLMultiArray::view(storage, 0, {1, frames, 1024}, {frames * 1040, 1040, 1});
    for (int frame = 0; frame < frames; ++frame) {
        for (int column = 0; column < 1024; ++column) {
            strided->setValueAt({0, frame, column}, dense.audioPrompt[static_cast<std::size_t>(frame * 1024 + column)]);
        }
    }
    // extractConditioning must follow the view's strides; reading the storage densely would shift
    // frame f by 16 * f values.
    EXPECT_EQ(Cloner::extractConditioning(*strided, frames, 1024), dense.audioPrompt);
}

TEST_F(PocketTtsVoiceClonerTest, EncoderOutputsItCannotUseAreRefused) {
    const auto samples = recording(24000);
    // An encoder without a conditioning output, and one whose element type cannot be read, each
    // fail with their own message.
    EXPECT_EQ(failure([&] { Cloner::cloneVoice(samples, *encoder({.noConditioning = true}), std::nullopt); }),
              "Processing failed: Failed to get conditioning output from encoder");
    EXPECT_EQ(failure([&] { Cloner::cloneVoice(samples, *encoder({.type = "float64"}), std::nullopt); }),
              "Processing failed: conditioning output holds Float64 elements, expected Float32 or Float16");
}

TEST_F(PocketTtsVoiceClonerTest, TheProjectionMapsEveryFrameThroughTheLatentSpace) {
    // Both matrices hold 1024 * 32 values: the test indexes encoderRecoverPinv as [c * 32 + j] and
    // targetProj as [k * 32 + j].
    const Cloner::SpeakerProjection projection{pocket::projectionMatrix(1), pocket::projectionMatrix(2)};
    const auto samples = recording(24000);
    const auto model = encoder();
    const auto plain = Cloner::cloneVoice(samples, *model, std::nullopt);
    const auto projected = Cloner::cloneVoice(samples, *model, projection);
    ASSERT_EQ(projected.promptLength, 13);
    ASSERT_EQ(projected.audioPrompt.size(), 13U * 1024);
    // Recomputes each projected frame in double, taking 1024 encoder values down to 32 latent
    // values through the pseudo-inverse and back up to 1024 through targetProj; 1e-5 allows for
    // float arithmetic in the cloner.
    for (int frame = 0; frame < 13; ++frame) {
        double latent[32] = {};
        for (int j = 0; j < 32; ++j) {
            for (int c = 0; c < 1024; ++c) {
                latent[j] += static_cast<double>(plain.audioPrompt[frame * 1024 + c]) *
                             projection.encoderRecoverPinv[c * 32 + j];
            }
        }
        for (int k = 0; k < 1024; ++k) {
            double value = 0;
            for (int j = 0; j < 32; ++j) value += latent[j] * projection.targetProj[k * 32 + j];
            EXPECT_NEAR(projected.audioPrompt[frame * 1024 + k], value, 1e-5) << frame << " " << k;
        }
    }
}

TEST_F(PocketTtsVoiceClonerTest, TheProjectionRefusesSizesItCannotMultiply) {
    const Cloner::SpeakerProjection projection{pocket::projectionMatrix(1), pocket::projectionMatrix(2)};
    const auto narrow = Cloner::cloneVoice(recording(24000), *encoder({.width = 512}), std::nullopt);
    EXPECT_EQ(narrow.audioPrompt.size(), 13U * 512);  // the encoder's width without a projection
    // The projection wants 13 * 1024 = 13312 values but gets 13 * 512 = 6656, so it refuses
    // instead of multiplying mismatched sizes.
    EXPECT_EQ(failure([&] { Cloner::cloneVoice(recording(24000), *encoder({.width = 512}), projection); }),
              "Processing failed: Speaker projection needs 13 frames of 1024 values, got 6656 values");
    Cloner::SpeakerProjection shortMatrix = projection;
    shortMatrix.targetProj.pop_back();
    // reproject checks each matrix against 1024 * 32 = 32768 values before use, so one value short
    // is enough to fail.
    EXPECT_EQ(failure([&] { Cloner::reproject(std::vector<float>(1024), 1, shortMatrix); }),
              "Processing failed: Speaker projection target_proj holds 32767 values, expected 32768");
}

TEST_F(PocketTtsVoiceClonerTest, SavedVoicesLoadBackAsTheyWere) {
    captureLog();
    const auto voice = PocketTtsVoiceData{pocket::ramp(125 * 1024, -3, 0.01F), 125, std::nullopt};
    const auto file = folder / "voice.bin";
    // Stale content is placed first, so the size check below shows that saveVoice replaces the
    // file rather than appending.
    folder.write("voice.bin", "an older voice");
    Cloner::saveVoice(voice, file);
    // The file holds raw floats and nothing else: 125 frames * 1024 values * 4 bytes = 512000,
    // which the log prints as 500 KB.
    EXPECT_EQ(std::filesystem::file_size(file), 125U * 4096);
    EXPECT_EQ(Cloner::loadVoice(file), voice);
    const auto lines = logLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Saved voice to voice.bin (500 KB)"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Loaded voice from voice.bin: 125 frames (500 KB)"), lines.end());
}

TEST_F(PocketTtsVoiceClonerTest, VoiceFilesOfTheWrongSizeAreRefused) {
    struct Row {
        std::size_t bytes;
        std::string outcome;  // the error, or the frames loaded
    };
    // The rows fit a float count of bytes / 4 rounded down: 4099 bytes give 1024 floats, one
    // frame, with the 3 stray bytes ignored, while 4100 bytes give 1025 floats, not a whole frame.
    // 126 frames exceed the 125 allowed.
    const Row rows[] = {
        {0, "Processing failed: Invalid voice file size: 0 bytes (not divisible by embedding dim 1024)"},
        {4100, "Processing failed: Invalid voice file size: 4100 bytes (not divisible by embedding dim 1024)"},
        {4099, "1 frames"},
        {4096 * 125, "125 frames"},
        {4096 * 126, "Processing failed: Voice file too large: 126 frames (max 125)"},
    };
    for (const Row& row : rows) {
        // One value more than the file needs, then cut to row.bytes, so the file may end partway
        // through a float.
        const auto values = pocket::ramp(row.bytes / 4 + 1, 1, 0.5F);
        folder.write("sized.bin", pocket::floatBytes(values).substr(0, row.bytes));
        std::string outcome;
        try {
            const auto voice = Cloner::loadVoice(folder / "sized.bin");
            outcome = std::to_string(voice.promptLength) + " frames";
            const auto end = values.begin() + voice.promptLength * 1024;
            // The loaded prompt must be the leading values in file order.
            EXPECT_EQ(voice.audioPrompt, std::vector<float>(values.begin(), end));
        } catch (const PocketTTSError& error) {
            outcome = error.what();
        }
        EXPECT_EQ(outcome, row.outcome) << row.bytes;
    }
    // Only std::exception is required for a missing file.
    EXPECT_THROW(Cloner::loadVoice(folder / "missing.bin"), std::exception);
}

}  // namespace
}  // namespace tessaro
