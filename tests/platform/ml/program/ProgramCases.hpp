#pragma once

#include "platform/ml/MLMultiArray.hpp"

#include "ProgramTestSupport.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>
#include <string>

namespace programtest {

// The exporter's recorded inputs and PyTorch outputs of bundle `name`.
inline nlohmann::json readCases(const std::string& name) {
    std::ifstream file(bundles() / (name + ".json"));
    return nlohmann::json::parse(file);
}

// One recorded array ({"dtype", "shape", "data"}) as a multi-array.
inline std::shared_ptr<platform::ml::MLMultiArray> arrayOf(const nlohmann::json& value) {
    using platform::ml::MLMultiArrayDataType;
    const MLMultiArrayDataType type = value["dtype"] == "int32" ? MLMultiArrayDataType::int32 : MLMultiArrayDataType::float32;
    auto array = platform::ml::MLMultiArray::make(value["shape"].get<platform::ml::MLShape>(), type);
    const auto& data = value["data"];
    for (std::size_t i = 0; i < data.size(); ++i) array->setValue(static_cast<std::int64_t>(i), data[i].get<double>());
    return array;
}

}  // namespace programtest
