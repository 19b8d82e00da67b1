#pragma once

#include "platform/ml/MLModelBackend.hpp"

namespace platform::ml::mil {

// Runs compiled model-program bundles (a "model.mil" with its weight files) on
// the CPU. Bundles of other kinds that only this backend would recognise
// (neural-network or pipeline bundles) are refused as unsupported.
class ProgramBackend : public MLModelBackend {
public:
    std::string name() const override { return "model-program"; }
    bool canLoad(const std::filesystem::path& bundle) const override;
    std::unique_ptr<MLModelProgram> load(const std::filesystem::path& bundle,
                                         const MLModelConfiguration& configuration) const override;
    bool canCompile(const std::filesystem::path& package) const override;
    void compile(const std::filesystem::path& package, const std::filesystem::path& bundle) const override;
};

}  // namespace platform::ml::mil
