// State buffers: reads copy the buffer, writes replace it whole.
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/mil/ops/KernelSupport.hpp"
#include "platform/ml/mil/ops/OpTable.hpp"

namespace platform::ml::mil {

namespace {

// Turns the buffer's shape into a Shape so it can size tensors and be compared with them.
Shape bufferShape(const MLMultiArray& buffer) { return Shape(buffer.shape().begin(), buffer.shape().end()); }

void readState(OpCall& call) {
    const MLMultiArray& buffer = call.state("input");
    Tensor out = makeOutput(call, 0, bufferShape(buffer));
    // Elements are copied one by one in flat order, so the output holds the buffer's values as
    // they are now.
    for (std::int64_t i = 0; i < out.count(); ++i) out.setNumber(i, buffer.value(i));
    call.setOutput(0, std::move(out));
}

void writeState(OpCall& call) {
    MLMultiArray& buffer = call.state("input");
    const Tensor& data = call.tensor("data");
    // The data must match the buffer shape exactly; each buffer element is then overwritten by
    // flat index.
    if (data.shape() != bufferShape(buffer)) {
        call.fail("writes " + shapeString(data.shape()) + " into a state of " + shapeString(bufferShape(buffer)));
    }
    for (std::int64_t i = 0; i < data.count(); ++i) buffer.setValue(i, data.number(i));
}

}  // namespace

void addStateOps(OpTable& table) {
    table["read_state"] = {readState, false, true};
    table["write_state"] = {writeState, false, true};
}

}  // namespace platform::ml::mil
