/*
 * Loads a compiled model folder. The constructor requires model.mil, reads it under a size limit
 * and parses it, then reads coremldata.bin if present. Failures surface as MLError with
 * invalidBundle, or unsupportedModel for formats it recognises but cannot run. weightLoader
 * returns a callback that resolves "@model_path/" references inside the folder, opens each weight
 * file once into blobs_ and reads tensors from it. The callback captures `this`, so the Bundle
 * must outlive it.
 */
#include "platform/ml/mil/Bundle.hpp"

#include "platform/ml/MLError.hpp"
#include "platform/ml/mil/BlobFile.hpp"
#include "platform/ml/mil/Parser.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform::ml::mil {

namespace {

// Prefix every weight path in the program must start with.
constexpr std::string_view kModelPath = "@model_path/";
// Program text larger than this is refused before it is read.
constexpr std::uintmax_t kMaxProgramBytes = std::uintmax_t{1} << 30;

// Every bundle fault surfaces as invalidBundle with a message naming the part.
[[noreturn]] void invalid(const std::string& message) { throw MLError(MLError::Code::invalidBundle, message); }

// The size is checked before reading, so an oversized file is refused without being read.
std::string readFile(const fs::path& file, std::uintmax_t limit, const std::string& what) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(file, error);
    if (error) invalid("The bundle's " + what + " cannot be read.");
    if (size > limit) invalid("The bundle's " + what + " is too large.");
    std::ifstream stream(file, std::ios::binary);
    std::string text(static_cast<std::size_t>(size), '\0');
    if (!stream.read(text.data(), static_cast<std::streamsize>(size))) invalid("The bundle's " + what + " cannot be read.");
    return text;
}

// Returns UINT64_MAX when sysconf cannot tell, so the size check in weightLoader then never fires.
std::uint64_t physicalMemory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return UINT64_MAX;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

}  // namespace

fs::path resolveModelPath(const fs::path& folder, const std::string& programPath) {
    // rfind at position 0 is a prefix test.
    if (programPath.rfind(kModelPath, 0) != 0) throw ProgramError("the weight file \"" + programPath + "\" is not under @model_path");
    const fs::path relative(programPath.substr(kModelPath.size()));
    if (relative.empty() || relative.is_absolute()) throw ProgramError("the weight file \"" + programPath + "\" lies outside the bundle");
    // Rejects "." and ".." components before the file system is consulted.
    for (const fs::path& part : relative) {
        if (part == ".." || part == ".") throw ProgramError("the weight file \"" + programPath + "\" lies outside the bundle");
    }
    std::error_code error;
    const fs::path root = fs::canonical(folder, error);
    const fs::path file = fs::canonical(folder / relative, error);
    if (error) throw ProgramError("the weight file \"" + relative.string() + "\" is missing from the bundle");
    // canonical resolves symbolic links, so a link pointing elsewhere is caught here. Example:
    // root /b, file /b/weights/w.bin: the whole of root matches and the path is accepted;
    // /etc/w.bin differs at the first component.
    const auto [rootEnd, fileIt] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
    if (rootEnd != root.end()) throw ProgramError("the weight file \"" + relative.string() + "\" leads out of the bundle");
    return file;
}

Bundle::Bundle(const fs::path& folder) : folder_(folder) {
    const fs::path programFile = folder / "model.mil";
    if (!fs::is_regular_file(programFile)) {
        // With no model.mil, other layouts are recognised to give a clearer error.
        if (fs::exists(folder / "model.espresso.net")) {
            throw MLError(MLError::Code::unsupportedModel,
                          "The bundle at " + folder.string() + " holds a neural network model, which cannot be run here.");
        }
        if (fs::is_directory(folder / "model0")) {
            throw MLError(MLError::Code::unsupportedModel,
                          "The bundle at " + folder.string() + " holds a pipeline of models, which cannot be run here.");
        }
        invalid("The bundle at " + folder.string() + " holds no model.mil.");
    }
    const std::string text = readFile(programFile, kMaxProgramBytes, "model.mil");
    try {
        program_ = parseProgram(text, "model.mil");
    } catch (const ProgramError& error) {
        invalid("The bundle at " + folder.string() + " has a malformed program: " + error.what());
    } catch (const std::exception& error) {
        invalid("The bundle at " + folder.string() + " could not read model.mil: " + failureText(error));
    }
    readDescription();
}

// Without a description (no file, or an empty one) the program's signature
// describes the model; one that is there but cannot be read is refused, as a
// corrupt weight file is.
void Bundle::readDescription() {
    const fs::path file = folder_ / "coremldata.bin";
    if (!fs::is_regular_file(file)) return;
    const std::string data = readFile(file, kMaxProgramBytes, "coremldata.bin");
    // An empty description counts as none.
    if (data.empty()) return;
    try {
        description_ = readCompiledData({reinterpret_cast<const unsigned char*>(data.data()), data.size()});
    } catch (const std::exception& error) {
        invalid("The bundle at " + folder_.string() + " has an unreadable description: " + failureText(error));
    }
}

WeightLoader Bundle::weightLoader() {
    return [this](const BlobReference& reference, DType type, const Shape& shape) {
        const fs::path file = resolve(reference.path);
        // Keyed by the resolved path, so references spelled differently that reach the same file
        // share one mapping.
        auto& blob = blobs_[file];
        if (!blob) {
            // The name after "@model_path/" is used in error messages.
            const std::string name = reference.path.substr(kModelPath.size());
            blob = BlobFile::open(file, name);
            // A file larger than physical memory is refused.
            if (blob->size() > physicalMemory()) throw ProgramError(name + ": is larger than this computer's memory");
        }
        return blob->tensor(reference.offset, type, shape);
    };
}

}  // namespace platform::ml::mil
