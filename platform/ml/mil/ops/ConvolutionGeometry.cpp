#include "platform/ml/mil/ops/ConvolutionGeometry.hpp"

#include "platform/ml/mil/ops/KernelSupport.hpp"

#include <algorithm>

namespace platform::ml::mil {

std::vector<std::int64_t> perDim(const OpCall& call, std::string_view name, std::size_t dims, std::int64_t fallback) {
    auto values = call.integers(name, std::vector<std::int64_t>(dims, fallback));
    if (values.size() != dims) call.fail("needs one '" + std::string(name) + "' value per spatial dim");
    for (std::int64_t value : values) {
        if (value < 1) call.fail("has a '" + std::string(name) + "' below 1");
    }
    return values;
}

void pads(const OpCall& call, Window& window) {
    const std::size_t dims = window.input.size();
    const std::string type = call.text("pad_type", "valid");
    window.padBegin.assign(dims, 0);
    window.padEnd.assign(dims, 0);
    if (type == "valid") return;
    if (type == "custom") {
        const auto pad = call.integers("pad", std::vector<std::int64_t>(2 * dims, 0));
        if (pad.size() != 2 * dims) call.fail("needs two pads per spatial dim");
        for (std::size_t d = 0; d < dims; ++d) {
            if (pad[2 * d] < 0 || pad[2 * d + 1] < 0) call.fail("has a negative pad");
            window.padBegin[d] = pad[2 * d];
            window.padEnd[d] = pad[2 * d + 1];
        }
        return;
    }
    if (type != "same" && type != "same_lower") call.fail("unknown pad_type '" + type + "'");
    for (std::size_t d = 0; d < dims; ++d) {
        const std::int64_t i = window.input[d];
        const std::int64_t s = window.strides[d];
        const std::int64_t total = std::max<std::int64_t>(0, s * ((i + s - 1) / s) - i + window.kernel[d] - s);
        const std::int64_t small = total / 2;
        window.padBegin[d] = type == "same" ? small : total - small;
        window.padEnd[d] = total - window.padBegin[d];
    }
}

std::int64_t sizeOf(const std::vector<std::int64_t>& dims) { return product(Shape(dims.begin(), dims.end()), 0, dims.size()); }

ConvGeometry convGeometry(const OpCall& call, const Tensor& x, const Tensor& weight) {
    if (x.rank() < 3 || x.rank() > 5 || weight.rank() != x.rank()) call.fail("needs x and weight of rank 3 to 5");
    const std::size_t dims = x.rank() - 2;
    const std::int64_t batch = x.shape()[0];
    const std::int64_t inChannels = x.shape()[1];
    const std::int64_t outChannels = weight.shape()[0];
    const std::int64_t groups = call.integer("groups", 1);
    if (groups < 1 || inChannels % groups != 0 || outChannels % groups != 0 || weight.shape()[1] != inChannels / groups) {
        call.fail("has groups = " + std::to_string(groups) + " that do not fit " + std::to_string(inChannels) + " input and " +
                  std::to_string(outChannels) + " output channels with the weight " + shapeString(weight.shape()));
    }
    Window window;
    window.strides = perDim(call, "strides", dims, 1);
    window.dilations = perDim(call, "dilations", dims, 1);
    std::vector<std::int64_t> kernel;
    for (std::size_t d = 0; d < dims; ++d) {
        window.input.push_back(x.shape()[2 + d]);
        kernel.push_back(weight.shape()[2 + d]);
        window.kernel.push_back((kernel[d] - 1) * window.dilations[d] + 1);
    }
    pads(call, window);
    for (std::size_t d = 0; d < dims; ++d) {
        const std::int64_t span = window.input[d] + window.padBegin[d] + window.padEnd[d] - window.kernel[d];
        if (span < 0) call.fail("has a kernel larger than its padded input");
        window.output.push_back(span / window.strides[d] + 1);
    }
    Shape shape{batch, outChannels};
    shape.insert(shape.end(), window.output.begin(), window.output.end());
    return {window, kernel, groups, shape};
}

}  // namespace platform::ml::mil
