/*
 * Checks whether a compiled bundle folder holds all the files its program needs, reading only what
 * that check requires. check maps and parses model.mil, then walks every function body with the
 * collect overloads. For each weight path as the program writes it, this gathers the set of record
 * offsets the program references. Each path is then resolved inside the bundle, and each offset is
 * probed with pread through a Descriptor. If model.mil cannot be mapped, the bundle is incomplete
 * and nothing is listed as damaged; a parse failure or a weight file too short for its records is
 * listed as damaged, while an absent or unresolvable weight file only makes the bundle incomplete.
 */
#include "platform/ml/mil/BundleCompleteness.hpp"

#include "platform/foundation/MappedFile.hpp"
#include "platform/ml/mil/Bundle.hpp"
#include "platform/ml/mil/Parser.hpp"

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform::ml::mil {

namespace {

constexpr std::uint64_t kRecordHeaderSize = 64;
constexpr std::uint32_t kRecordMarker = 0xDEADBEEF;

using Offsets = std::set<std::uint64_t>;

void collect(const Block& block, std::map<std::string, Offsets>& records);

// Recursing into list items finds blobs nested inside list literals too; the set keeps each offset
// of one file once.
void collect(const Literal& literal, std::map<std::string, Offsets>& records) {
    if (literal.kind == Literal::Kind::blob) records[literal.blob.path].insert(literal.blob.offset);
    for (const Literal& item : literal.items) collect(item, records);
}

void collect(const Binding& binding, std::map<std::string, Offsets>& records) {
    if (binding.literal) collect(*binding.literal, records);
    for (const Binding& item : binding.items) collect(item, records);
}

void collect(const Block& block, std::map<std::string, Offsets>& records) {
    for (const Operation& op : block.operations) {
        for (const auto& [name, binding] : op.inputs) collect(binding, records);
        for (const Attribute& attribute : op.attributes) collect(attribute.value, records);
        for (const Block& nested : op.blocks) collect(nested, records);
    }
}

// Weight path as the program writes it -> the record offsets it names there.
std::map<std::string, Offsets> weightRecords(const Program& program) {
    std::map<std::string, Offsets> records;
    for (const Function& function : program.functions) collect(function.body, records);
    return records;
}

// Copies sizeof(T) bytes into T in the host's byte order; memcpy lets the header bytes sit at any
// alignment.
template <class T> T little(const unsigned char* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// Owns one read-only descriptor and closes it on destruction; copying is deleted so it is closed
// exactly once. A failed open leaves a negative value, which get() returns.
class Descriptor {
public:
    explicit Descriptor(const fs::path& file) : fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Whether the record at `offset` lies whole in a file of `size` bytes.
bool holdsRecord(int fd, std::uint64_t size, std::uint64_t offset) {
    // Testing offset > size first keeps size - offset from wrapping. With size 1000 and offset
    // 960, only 40 bytes remain, fewer than a header, so the record is refused.
    if (offset > size || size - offset < kRecordHeaderSize) return false;
    unsigned char header[kRecordHeaderSize];
    if (::pread(fd, header, sizeof header, static_cast<off_t>(offset)) != static_cast<ssize_t>(sizeof header)) return false;
    const auto byteCount = little<std::uint64_t>(header + 8);
    const auto payload = little<std::uint64_t>(header + 16);
    // The header must begin with the marker, and its data must end inside the file: payload 192
    // with 808 bytes in a 1000-byte file passes (808 <= 1000 - 192), but 809 fails. Comparing with
    // size - payload cannot overflow, as payload + byteCount could.
    return little<std::uint32_t>(header) == kRecordMarker && payload <= size && byteCount <= size - payload;
}

enum class WeightFile { whole, absent, damaged };

WeightFile checkWeightFile(const fs::path& file, const Offsets& offsets) {
    const Descriptor fd(file);
    struct stat status {};
    // A file that cannot be opened or stat'ed, or is not a regular file, counts as absent rather
    // than damaged.
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return WeightFile::absent;
    const auto size = static_cast<std::uint64_t>(status.st_size);
    for (const std::uint64_t offset : offsets) {
        if (!holdsRecord(fd.get(), size, offset)) return WeightFile::damaged;
    }
    return WeightFile::whole;
}

}  // namespace

BundleCompleteness BundleCompleteness::check(const fs::path& bundle) {
    BundleCompleteness result;
    const fs::path programFile = bundle / "model.mil";
    std::shared_ptr<const foundation::MappedFile> text;
    try {
        text = foundation::MappedFile::map(programFile);
    } catch (const std::exception&) {
        return result;  // not there, or not a file
    }
    Program program;
    try {
        program = parseProgram(text->bytes());
    } catch (const std::exception&) {
        result.damaged.push_back(programFile);
        return result;
    }
    std::error_code error;
    // The error_code overload keeps a failing stat from throwing; the failure then reads as a
    // missing file.
    bool complete = fs::is_regular_file(bundle / "coremldata.bin", error);
    // Every weight file is probed even once the bundle is known to be incomplete, so damaged lists
    // all of them.
    for (const auto& [path, offsets] : weightRecords(program)) {
        fs::path file;
        try {
            file = resolveModelPath(bundle, path);
        } catch (const std::exception&) {
            complete = false;  // missing, or outside the bundle
            continue;
        }
        const WeightFile state = checkWeightFile(file, offsets);
        if (state == WeightFile::damaged) result.damaged.push_back(file);
        complete = complete && state == WeightFile::whole;
    }
    result.complete = complete;
    return result;
}

}  // namespace platform::ml::mil
