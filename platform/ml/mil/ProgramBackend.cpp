/*
 * Adapts the compiled-program backend to the MLModelBackend interface. canLoad and canCompile only
 * inspect paths. load builds a Bundle from the folder and wraps it in a ProgramModel, and compile
 * hands the package to compilePackage.
 */
#include "platform/ml/mil/ProgramBackend.hpp"

#include "platform/ml/mil/Bundle.hpp"
#include "platform/ml/mil/PackageCompiler.hpp"
#include "platform/ml/mil/ProgramModel.hpp"

namespace fs = std::filesystem;

namespace platform::ml::mil {

bool ProgramBackend::canLoad(const fs::path& bundle) const {
    // Any one of the three markers is enough for a folder to count as loadable; the deeper checks
    // happen while load constructs the Bundle and ProgramModel, which report problems by throwing.
    return fs::is_regular_file(bundle / "model.mil") || fs::exists(bundle / "model.espresso.net") ||
           fs::is_directory(bundle / "model0");
}

std::unique_ptr<MLModelProgram> ProgramBackend::load(const fs::path& bundle, const MLModelConfiguration& configuration) const {
    Bundle contents(bundle);
    return std::make_unique<ProgramModel>(contents, configuration);
}

bool ProgramBackend::canCompile(const fs::path& package) const { return isModelPackage(package); }

void ProgramBackend::compile(const fs::path& package, const fs::path& bundle) const { compilePackage(package, bundle); }

}  // namespace platform::ml::mil
