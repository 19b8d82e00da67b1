/*
 * Factory functions pair each error case with a payload and a description. Equality compares only
 * the case and the payload; what() returns the description. For the count and index cases, the
 * description embeds the same decimal text as the payload.
 */
#include "engine/Decision/VazS1Forms/VazS1FormsError.hpp"

namespace tessaro {

VazS1FormsError VazS1FormsError::invalidOptionCount(long long count) {
    const auto text = std::to_string(count);
    // The count is kept as decimal text, so invalidOptionCount(1) carries the payload "1".
    return {Case::invalidOptionCount, text, "VAZ-S1-FORMS requires 2\u201332 options; received " + text + "."};
}

VazS1FormsError VazS1FormsError::emptyOption(long long index) {
    const auto text = std::to_string(index);
    return {Case::emptyOption, text, "VAZ-S1-FORMS option " + text + " is empty."};
}

VazS1FormsError VazS1FormsError::invalidModel(std::string message) {
    return {Case::invalidModel, message, "Invalid VAZ-S1-FORMS model: " + message};
}

VazS1FormsError VazS1FormsError::invalidOutput(std::string message) {
    return {Case::invalidOutput, message, "Invalid VAZ-S1-FORMS output: " + message};
}

VazS1FormsError VazS1FormsError::emptyContext() {
    return {Case::emptyContext, {}, "VAZ-S1-FORMS requires a nonempty context."};
}

}  // namespace tessaro
