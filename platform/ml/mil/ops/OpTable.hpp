#pragma once

#include "platform/ml/mil/OpCall.hpp"

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace platform::ml::mil {

using Kernel = void (*)(OpCall&);

struct OpDefinition {
    Kernel kernel = nullptr;
    // Evaluated once while the program is planned (const, compressed weights).
    bool atLoad = false;
    // Touches a state: never moved or dropped.
    bool sideEffect = false;
};

using OpTable = std::map<std::string, OpDefinition, std::less<>>;

// The op families; each adds its ops to the table.
void addElementwiseOps(OpTable& table);
void addLinearOps(OpTable& table);
void addReductionOps(OpTable& table);
void addShapeOps(OpTable& table);
void addCreationOps(OpTable& table);
void addGatherScatterOps(OpTable& table);
void addStateOps(OpTable& table);

// Every op this backend runs; null for an unknown type.
const OpDefinition* findOp(std::string_view type);

}  // namespace platform::ml::mil
