#pragma once

#include "tests/support/FileBytes.hpp"
#include "tests/support/HubRepository.hpp"

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

// Legacy Kokoro stage bundles that the model-program backend runs, made from
// a small real bundle: its program names records in "weights/weight.bin" and,
// for its first weight, in "weights/extra.bin".
namespace stagebundles {

// Relative path in the bundle -> bytes.
using BundleFiles = std::map<std::string, std::string>;

inline const std::string weightFile = "weights/weight.bin";
inline const std::string extraFile = "weights/extra.bin";

// A current bundle carries the attribute and has other weight values than a stale one.
inline BundleFiles stageBundle(bool current) {
    const std::filesystem::path source = QUENLY_PROGRAM_BUNDLE;
    std::string program = testsupport::readFileBytes(source / "model.mil");
    const std::string reference = "@model_path/" + weightFile;
    program.replace(program.find(reference), reference.size(), "@model_path/" + extraFile);
    std::string weights = testsupport::readFileBytes(source / weightFile);
    if (current) {
        std::uint64_t payload = 0;  // of the first record, whose header follows the file's
        std::memcpy(&payload, weights.data() + 64 + 16, sizeof payload);
        weights[payload] = static_cast<char>(weights[payload] ^ 1);
    } else {
        const auto attribute = program.find(" [FlexibleShapeInformation");
        program.replace(attribute, program.find('\n', attribute) - attribute, " {");
    }
    return {{"coremldata.bin", testsupport::readFileBytes(source / "coremldata.bin")},
            {"model.mil", program},
            {weightFile, weights},
            {extraFile, weights}};
}

// The ways a bundle falls short of whole.
enum class Gap { noWeights, shortWeightFile, noCompiledData, namedFileMissing };

struct GapRow {
    const char* name;
    Gap gap;
};

inline const GapRow gapRows[] = {
    {"no weights", Gap::noWeights},
    {"a short weight file", Gap::shortWeightFile},
    {"no coremldata.bin", Gap::noCompiledData},
    {"the program names a file that is not there", Gap::namedFileMissing},
};

inline BundleFiles withGap(BundleFiles files, Gap gap) {
    switch (gap) {
        case Gap::noWeights:
            files.erase(weightFile);
            files.erase(extraFile);
            break;
        case Gap::shortWeightFile: files[weightFile].resize(files[weightFile].size() / 2); break;
        case Gap::noCompiledData: files.erase("coremldata.bin"); break;
        case Gap::namedFileMissing: files.erase(extraFile); break;
    }
    return files;
}

inline void writeBundle(const std::filesystem::path& bundle, const BundleFiles& files) {
    std::filesystem::remove_all(bundle);
    for (const auto& [path, bytes] : files) testsupport::writeFileBytes(bundle / path, bytes);
}

inline void addBundle(testsupport::HubRepository& repository, const std::string& path, const BundleFiles& files) {
    for (const auto& [file, bytes] : files) repository.file(path + "/" + file, bytes);
}

// The bundle's files as they are on disk.
inline BundleFiles readBundle(const std::filesystem::path& bundle) {
    BundleFiles files;
    std::error_code missing;
    for (const auto& item : std::filesystem::recursive_directory_iterator(bundle, missing)) {
        if (item.is_regular_file()) {
            files[std::filesystem::relative(item.path(), bundle).generic_string()] =
                testsupport::readFileBytes(item.path());
        }
    }
    return files;
}

// Each file's path, size and a hash of its bytes: short enough to read in a failure.
inline std::string summary(const BundleFiles& files) {
    std::string text;
    for (const auto& [path, bytes] : files) {
        text += path + " " + std::to_string(bytes.size()) + " #" + std::to_string(std::hash<std::string>{}(bytes) % 100000) + "; ";
    }
    return text;
}

}  // namespace stagebundles
