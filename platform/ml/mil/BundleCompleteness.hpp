#pragma once

#include <filesystem>
#include <vector>

namespace platform::ml::mil {

// Whether a compiled bundle's files have all arrived: a download places them
// one at a time, so a bundle cut short holds its program without the weights
// it names, or no description. Complete means "model.mil" parses,
// "coremldata.bin" is there, and each weight file the program references
// holds every record it names there (the record's header and data).
struct BundleCompleteness {
    bool complete = false;
    // Files that are there but cannot serve (a program that does not parse,
    // a weight file too short for its records): fetching them again mends them.
    std::vector<std::filesystem::path> damaged;

    // Reads the program and the records' headers only; never throws.
    static BundleCompleteness check(const std::filesystem::path& bundle);
};

}  // namespace platform::ml::mil
