#include "app/ApplicationSupportStorage.hpp"

#include "platform/foundation/Paths.hpp"

namespace quenly {

std::filesystem::path ApplicationSupportStorage::directoryURL() {
    using platform::foundation::Paths;
    // The data folder is only unknown when the home folder is too; then the user's
    // temporary folder is the one place left to write to.
    const auto base = Paths::dataHome().value_or(Paths::userTemporaryDirectory());
    return base / "Quenly";
}

}  // namespace quenly
