/*
 * Checks that the running test binary declares a matching begin and end USDT probe for each traced
 * diarization interval. It opens its own executable through /proc/self/exe and reads the 64-bit
 * ELF header, the section header table and the section-name string table. It then walks each
 * ".note.stapsdt" section note by note and collects (provider, name) pairs into a set. When a read
 * fails, a non-fatal gtest failure is recorded and parsing continues on zero-filled bytes or
 * zeroed records, so a broken file shows up as missing probes.
 */
#include "engine/Diarizer/Offline/Core/OfflineDiarizerManager.hpp"

#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>

namespace tessaro {
namespace {

using Probe = std::pair<std::string, std::string>;  // provider, name

// Returns a string of exactly size bytes. It starts zero-filled, so any part a short read does not
// reach stays zero. A failed read is reported but does not stop the caller.
std::string bytesAt(std::ifstream& file, std::uint64_t offset, std::uint64_t size) {
    std::string bytes(size, '\0');
    file.seekg(static_cast<std::streamoff>(offset));
    file.read(bytes.data(), static_cast<std::streamsize>(size));
    if (!file) ADD_FAILURE() << "cannot read " << size << " bytes at " << offset;
    return bytes;
}

// memcpy copies the record out of the raw bytes without any alignment demands. When the record
// would run past the end of bytes, the value-initialised record is returned, which is all zeros
// for these ELF structs.
template <typename Record>
Record recordAt(const std::string& bytes, std::size_t offset) {
    Record record{};
    if (offset + sizeof record <= bytes.size()) std::memcpy(&record, bytes.data() + offset, sizeof record);
    return record;
}

// Note name and descriptor fields are padded to 4-byte boundaries. For example, 8 (the name
// "stapsdt" plus its NUL) stays 8, and 5 becomes 8.
std::size_t padded(std::size_t size) { return (size + 3) & ~std::size_t{3}; }

// The USDT probes an ELF file declares: the notes of its ".note.stapsdt" section.
std::set<Probe> declaredProbes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    const auto header = recordAt<Elf64_Ehdr>(bytesAt(file, 0, sizeof(Elf64_Ehdr)), 0);
    // Only the 64-bit class is accepted because every record below is read with the Elf64_
    // layouts.
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) {
        ADD_FAILURE() << path << " is not a 64-bit ELF file";
        return {};
    }
    // Headers are stepped by the file's own e_shentsize rather than sizeof(Elf64_Shdr). The
    // multiplication is done in 64 bits.
    const std::string sections = bytesAt(file, header.e_shoff, std::uint64_t{header.e_shnum} * header.e_shentsize);
    const auto sectionAt = [&](std::size_t index) { return recordAt<Elf64_Shdr>(sections, index * header.e_shentsize); };
    // e_shstrndx selects the section whose bytes hold the section names; each sh_name is an offset
    // into them.
    const auto nameTable = sectionAt(header.e_shstrndx);
    const std::string names = bytesAt(file, nameTable.sh_offset, nameTable.sh_size);
    std::set<Probe> probes;
    for (std::size_t index = 0; index < header.e_shnum; ++index) {
        const auto section = sectionAt(index);
        // The bounds check keeps the name pointer inside the table. The string comparison then
        // reads up to the next NUL, so only an exact ".note.stapsdt" name matches.
        if (section.sh_name >= names.size() || std::string(names.c_str() + section.sh_name) != ".note.stapsdt") continue;
        const std::string notes = bytesAt(file, section.sh_offset, section.sh_size);
        // The walk stops once fewer bytes remain than one note header.
        for (std::size_t at = 0; at + sizeof(Elf64_Nhdr) <= notes.size();) {
            const auto note = recordAt<Elf64_Nhdr>(notes, at);
            const std::size_t nameAt = at + sizeof note;
            // The descriptor follows the name, padded to 4. With the 12-byte Elf64_Nhdr and
            // n_namesz 8, a note at 0 has its name at 12 and its descriptor at 20.
            const std::size_t descAt = nameAt + padded(note.n_namesz);
            // Notes of other types or names are not collected, but they are still stepped over by
            // the advance below.
            if (note.n_type == 3 && std::string(notes.c_str() + nameAt) == "stapsdt") {
                // Three addresses (probe, base, semaphore), then provider, name and arguments.
                const char* provider = notes.c_str() + descAt + 3 * sizeof(Elf64_Addr);
                // The probe name starts right after the provider's terminating NUL.
                const char* name = provider + std::strlen(provider) + 1;
                probes.emplace(provider, name);
            }
            // The next note begins after this descriptor, padded to 4 bytes.
            at = descAt + padded(note.n_descsz);
        }
    }
    return probes;
}

TEST(OfflineDiarizerTracingTest, EveryIntervalHasABeginAndAnEndProbe) {
    // The probes checked are the ones linked into this test executable itself.
    const auto probes = declaredProbes("/proc/self/exe");
    for (const std::string interval : {"segmentation_model_prediction", "agglomerative_hierarchical_clustering",
                                       "vbx_clustering_algorithm", "kmeans_clustering"}) {
        // Both probes must sit under the provider "tessaro_diarization". The interval is streamed
        // into the message so a failure names it.
        EXPECT_TRUE(probes.contains({"tessaro_diarization", interval + "_begin"})) << interval;
        EXPECT_TRUE(probes.contains({"tessaro_diarization", interval + "_end"})) << interval;
    }
}

}  // namespace
}  // namespace tessaro
