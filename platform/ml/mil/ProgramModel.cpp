/*
 * Turns one function of a loaded program bundle into a model that can predict. The constructor
 * checks the program, picks the function and has planFunction build an immutable plan. It then
 * derives a feature description for every planned input, output and state, merging the bundle's
 * compiled description with the program's own types and its FlexibleShapeInformation attribute;
 * optional inputs also get a fill value and shape in defaults_. predict converts the caller's
 * arrays to tensors in plan order, fills absent optional inputs from defaults_, runs the plan with
 * a callback that fetches state buffers by name, and copies each result into an output array.
 */
#include "platform/ml/mil/ProgramModel.hpp"

#include "platform/ml/mil/Bundle.hpp"
#include "platform/ml/mil/Printer.hpp"

#include <algorithm>
#include <cstring>

namespace fs = std::filesystem;

namespace platform::ml::mil {

namespace {

// Both helpers prefix the message with the bundle folder and never return, so callers can use them
// as the last statement of a check without an else branch.
[[noreturn]] void invalid(const fs::path& folder, const std::string& message) {
    throw MLError(MLError::Code::invalidBundle, "The bundle at " + folder.string() + " " + message);
}

[[noreturn]] void unsupported(const fs::path& folder, const std::string& message) {
    throw MLError(MLError::Code::unsupportedModel, "The bundle at " + folder.string() + " " + message);
}

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    // The separator is added only once text is non-empty, so {"a", "b"} becomes "a, b" with no
    // leading comma; an empty list gives an empty string.
    for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
    return text;
}

// The function a load runs: the configured one, else the default one.
const Function& chooseFunction(const Program& program, const std::optional<CompiledDescription>& description,
                               const MLModelConfiguration& configuration, const fs::path& folder) {
    // An explicitly configured name wins outright: if it is missing the load fails with
    // unknownFunction rather than falling back to the default.
    if (configuration.functionName) {
        if (const Function* found = findFunction(program, *configuration.functionName)) return *found;
        throw MLError(MLError::Code::unknownFunction,
                      "The model at " + folder.string() + " has no function named \"" + *configuration.functionName + "\".");
    }
    // The description, when present, is passed so defaultFunction can use its defaultFunction
    // name; without one only the program itself decides.
    if (const Function* found = defaultFunction(program, description ? &*description : nullptr)) return *found;
    // defaultFunction found nothing although the description names a default, so the description
    // and program disagree; that is reported as an invalid bundle instead of an ambiguous choice.
    if (description && !description->defaultFunction.empty()) {
        invalid(folder, "names the default function \"" + description->defaultFunction + "\", which its program lacks.");
    }
    throw MLError(MLError::Code::unknownFunction,
                  "The model at " + folder.string() + " has several functions and names no default one.");
}

// Matches description entries to the chosen function by identity, asking describedFunction which
// program function each spec stands for; returns null when there is no description or no spec
// resolves to this function.
const FunctionSpec* functionSpec(const std::optional<CompiledDescription>& description, const Program& program,
                                 const Function& function) {
    if (!description) return nullptr;
    for (const FunctionSpec& spec : description->functions) {
        if (describedFunction(program, *description, spec) == &function) return &spec;
    }
    return nullptr;
}

// Default shapes and per-dimension ranges the function attribute gives for flexible inputs.
struct FlexibleShapes {
    std::map<std::string, MLShape> defaults;
    std::map<std::string, std::vector<MLSizeRange>> ranges;
};

FlexibleShapes flexibleShapes(const Function& function) {
    FlexibleShapes shapes;
    for (const Attribute& attribute : function.attributes) {
        // Only a tuple-valued attribute with exactly this name is read; anything else in
        // function.attributes is ignored rather than rejected.
        if (attribute.name != "FlexibleShapeInformation" || attribute.value.kind != Literal::Kind::tuple) continue;
        for (const Literal& pair : attribute.value.items) {
            // Each item must be a (key, dict) pair; malformed pairs are skipped, so a partly
            // malformed attribute still yields whatever entries are well formed.
            if (pair.kind != Literal::Kind::tuple || pair.items.size() != 2 || pair.items[1].kind != Literal::Kind::dict) continue;
            const Literal& key = pair.items[0];
            if (key.kind != Literal::Kind::tensor || key.tensor.dtype() != DType::string) continue;
            const std::string kind = key.tensor.stringValues().front();
            const auto& entries = pair.items[1].items;
            // The dict's items alternate key and value, so the loop steps by two and the i + 1
            // bound drops a trailing unpaired key.
            for (std::size_t i = 0; i + 1 < entries.size(); i += 2) {
                if (entries[i].kind != Literal::Kind::tensor || entries[i].tensor.dtype() != DType::string) continue;
                const std::string name = entries[i].tensor.stringValues().front();
                const Literal& value = entries[i + 1];
                // DefaultShapes maps an input name to an integer tensor of its dimensions, for
                // example [1, 3, 224, 224].
                if (kind == "DefaultShapes" && value.kind == Literal::Kind::tensor) {
                    const auto dims = integers(value.tensor);
                    shapes.defaults[name] = MLShape(dims.begin(), dims.end());
                } else if (kind == "RangeDims" && value.kind == Literal::Kind::list) {
                    std::vector<MLSizeRange> ranges;
                    for (const Literal& range : value.items) {
                        if (range.kind != Literal::Kind::tensor || range.tensor.count() != 2) continue;
                        MLSizeRange size{range.tensor.integer(0), std::nullopt};
                        // A negative upper bound leaves upperBound empty, meaning the axis is
                        // unbounded above; for example (1, -1) becomes {1, none}.
                        if (range.tensor.integer(1) >= 0) size.upperBound = range.tensor.integer(1);
                        ranges.push_back(size);
                    }
                    shapes.ranges[name] = ranges;
                }
            }
        }
    }
    return shapes;
}

bool hasUnknown(const std::vector<std::int64_t>& dims) {
    return std::find(dims.begin(), dims.end(), kUnknownDim) != dims.end();
}

// The rank a constraint implies, taken from whichever form it uses, in the order ranges,
// enumerated shapes, fixed shape.
std::size_t constraintRank(const MLMultiArrayConstraint& constraint) {
    if (!constraint.sizeRanges.empty()) return constraint.sizeRanges.size();
    if (!constraint.enumeratedShapes.empty()) return constraint.enumeratedShapes.front().size();
    return constraint.shape.size();
}

// The boundary's view of one program value: the description's entry where it
// has one, checked against the program, completed from the program's type.
MLFeatureDescription feature(const std::string& name, const Type& type, const FeatureSpec* spec,
                             const FlexibleShapes* flexible, const fs::path& folder, std::int64_t lowestUnknown = 1) {
    // A scalar program type is described to callers as a one-element array of shape [1];
    // programShape maps it back to an empty shape.
    const std::vector<std::int64_t> dims = type.dims.empty() ? std::vector<std::int64_t>{1} : type.dims;
    MLMultiArrayConstraint constraint;
    // With a description entry, its constraint is the starting point and must be a multi-array
    // whose data type code arrayTypeFromCode accepts.
    if (spec != nullptr) {
        if (!spec->isMultiArray) unsupported(folder, "describes \"" + name + "\" as a feature that is not a multi-array.");
        if (!arrayTypeFromCode(spec->dataTypeCode)) {
            unsupported(folder, "describes \"" + name + "\" with the array type " + std::to_string(spec->dataTypeCode) +
                                    ", which cannot be held here.");
        }
        constraint = spec->constraint;
    } else {
        // Without an entry, the array data type comes from the program's element type, and types
        // arrayType cannot map are refused.
        auto held = arrayType(type.dtype);
        if (!held) unsupported(folder, "has the feature \"" + name + "\" of type " + std::string(dtypeName(type.dtype)) + ", which cannot be held here.");
        constraint.dataType = *held;
    }
    // Whatever the description says, the program type itself must be float or integer.
    if (!isFloat(type.dtype) && !isInteger(type.dtype)) {
        unsupported(folder, "has the feature \"" + name + "\" of type " + std::string(dtypeName(type.dtype)) + ", which cannot be held here.");
    }
    // An empty constraint gets a fixed shape: the flexible default if the function names one,
    // otherwise the program dims with each unknown dim set to 1. For program dims [1, unknown, 3]
    // this gives [1, 1, 3].
    if (constraint.shape.empty() && constraint.sizeRanges.empty() && constraint.enumeratedShapes.empty()) {
        if (flexible != nullptr && flexible->defaults.count(name) != 0) {
            constraint.shape = flexible->defaults.at(name);
        } else {
            for (std::int64_t dim : dims) constraint.shape.push_back(dim == kUnknownDim ? 1 : dim);
        }
    }
    // The constraint's rank and its fixed shape must both match the program rank, so a ranged or
    // enumerated constraint still needs a shape of the right length.
    if (constraintRank(constraint) != dims.size() || constraint.shape.size() != dims.size()) {
        invalid(folder, "describes \"" + name + "\" with another rank than its program's " + printType(type) + ".");
    }
    for (std::size_t axis = 0; axis < dims.size(); ++axis) {
        // Fixed program dims are checked against the shape only when the constraint has no ranges
        // or enumerations, which may legitimately vary those axes.
        if (dims[axis] != kUnknownDim && constraint.sizeRanges.empty() && constraint.enumeratedShapes.empty() &&
            constraint.shape[axis] != dims[axis]) {
            invalid(folder, "describes \"" + name + "\" with the shape " + shapeText(constraint.shape) +
                                ", which contradicts its program's " + printType(type) + ".");
        }
    }
    // A program type with unknown dims but only a fixed shape gains per-axis ranges, so callers
    // learn which axes may vary.
    if (hasUnknown(dims) && constraint.sizeRanges.empty() && constraint.enumeratedShapes.empty()) {
        // Flexible ranges are used only when the function gives one per axis; otherwise ranges are
        // built from the program dims.
        if (flexible != nullptr && flexible->ranges.count(name) != 0 && flexible->ranges.at(name).size() == dims.size()) {
            constraint.sizeRanges = flexible->ranges.at(name);
        } else {
            for (std::int64_t dim : dims) {
                // Fixed dims become exact ranges and unknown dims open ranges from lowestUnknown.
                // Dims [1, unknown, 3] with lowestUnknown 1 give {1,1}, {1,none}, {3,3}; outputs
                // pass 0, so their open axes start at 0.
                constraint.sizeRanges.push_back(dim == kUnknownDim ? MLSizeRange{lowestUnknown, std::nullopt} : MLSizeRange{dim, dim});
            }
        }
    }
    MLFeatureDescription result;
    result.name = name;
    result.type = MLFeatureType::multiArray;
    result.multiArrayConstraint = constraint;
    // Optionality comes only from the description entry; features without one are required.
    result.isOptional = spec != nullptr && spec->isOptional;
    return result;
}

const FeatureSpec* findSpec(const std::vector<FeatureSpec>& specs, const std::string& name) {
    for (const FeatureSpec& spec : specs) {
        if (spec.name == name) return &spec;
    }
    return nullptr;
}

// Makes sure every feature the description lists was matched to a program value; entries naming
// nothing in the program make the bundle invalid.
void requireCovered(const std::vector<FeatureSpec>& specs, const std::map<std::string, MLFeatureDescription>& features,
                    const std::string& kind, const fs::path& folder) {
    for (const FeatureSpec& spec : specs) {
        if (features.count(spec.name) == 0) invalid(folder, "describes the " + kind + " \"" + spec.name + "\", which its program lacks.");
    }
}

Shape programShape(const MLShape& shape, const Type& type) {
    // A scalar program type gets an empty tensor shape even though the boundary shape is [1]; both
    // hold one element.
    if (type.dims.empty()) return {};
    return Shape(shape.begin(), shape.end());
}

// An input array, read through its strides, as a tensor of the program's type.
Tensor toTensor(const MLMultiArray& array, const Type& type) {
    Tensor tensor = Tensor::make(type.dtype, programShape(array.shape(), type));
    const bool same = (type.dtype == DType::fp32 && array.dataType() == MLMultiArrayDataType::float32) ||
                      (type.dtype == DType::fp16 && array.dataType() == MLMultiArrayDataType::float16) ||
                      (type.dtype == DType::int32 && array.dataType() == MLMultiArrayDataType::int32);
    // When element types match and the array is dense, its bytes are the tensor's bytes and one
    // memcpy suffices; the byteCount check skips memcpy for empty tensors.
    if (same && array.isDense()) {
        if (tensor.byteCount() > 0) std::memcpy(tensor.mutableData(), array.dataPointer(), tensor.byteCount());
        return tensor;
    }
    // Otherwise every element is read through array.value and converted to the program type by
    // setNumber, which saturates or rounds as that type needs.
    for (std::int64_t i = 0; i < tensor.count(); ++i) tensor.setNumber(i, array.value(i));
    return tensor;
}

// The inverse of toTensor: a raw copy for dense arrays of the same element type, otherwise element
// by element through setValue.
void fromTensor(const Tensor& tensor, MLMultiArray& array) {
    const bool same = (tensor.dtype() == DType::fp32 && array.dataType() == MLMultiArrayDataType::float32) ||
                      (tensor.dtype() == DType::fp16 && array.dataType() == MLMultiArrayDataType::float16) ||
                      (tensor.dtype() == DType::int32 && array.dataType() == MLMultiArrayDataType::int32);
    if (same && array.isDense()) {
        if (tensor.byteCount() > 0) std::memcpy(array.dataPointer(), tensor.data(), tensor.byteCount());
        return;
    }
    for (std::int64_t i = 0; i < tensor.count(); ++i) array.setValue(i, tensor.number(i));
}

}  // namespace

ProgramModel::ProgramModel(Bundle& bundle, const MLModelConfiguration& configuration) : folder_(bundle.folder()) {
    const Program& program = bundle.program();
    // A program with no functions has nothing to choose from, so it is rejected before
    // chooseFunction runs.
    if (program.functions.empty()) invalid(folder_, "has a program without functions.");
    // All unsupported op names are collected and reported together, so one load lists every op a
    // bundle would need.
    if (auto unknown = unsupportedOps(program); !unknown.empty()) {
        unsupported(folder_, "uses ops that cannot be run here: " + joined(unknown) + ".");
    }
    const Function& function = chooseFunction(program, bundle.description(), configuration, folder_);
    try {
        // Planning errors are malformed-program errors and are rethrown as invalidBundle with the
        // folder name.
        plan_ = planFunction(function, bundle.weightLoader(), "model.mil");
    } catch (const ProgramError& error) {
        invalid(folder_, "has a malformed program: " + std::string(error.what()));
    }
    const FunctionSpec* spec = functionSpec(bundle.description(), program, function);
    const FlexibleShapes flexible = flexibleShapes(function);
    for (const PlannedValue& input : plan_->inputs) {
        const FeatureSpec* entry = spec ? findSpec(spec->inputs, input.name) : nullptr;
        // Once the bundle describes the function, every program input must have an entry; only
        // bundles without a description may leave inputs undescribed.
        if (spec != nullptr && entry == nullptr) invalid(folder_, "does not describe its program's input \"" + input.name + "\".");
        description_.inputDescriptionsByName[input.name] = feature(input.name, input.type, entry, &flexible, folder_);
        if (entry != nullptr && entry->isOptional) {
            // The fill value is the entry's default or 0, and its shape is the described
            // constraint's fixed shape, later used by predict when the input is absent.
            defaults_[input.name] = {entry->defaultValue.value_or(0.0), description_.inputDescriptionsByName[input.name].multiArrayConstraint->shape};
        }
    }
    for (const PlannedValue& output : plan_->outputs) {
        const FeatureSpec* entry = spec ? findSpec(spec->outputs, output.name) : nullptr;
        if (output.type.kind != Type::Kind::tensor) unsupported(folder_, "returns \"" + output.name + "\", which is not a tensor.");
        // A computed size may be 0 where the signature leaves it open.
        description_.outputDescriptionsByName[output.name] = feature(output.name, output.type, entry, nullptr, folder_, 0);
        // Outputs are forced to be required whatever the description entry says.
        description_.outputDescriptionsByName[output.name].isOptional = false;
    }
    for (const PlannedValue& state : plan_->states) {
        const FeatureSpec* entry = spec ? findSpec(spec->states, state.name) : nullptr;
        // States are checked on the program type first and then on the described array type, so
        // both the program and the description must agree on fp16.
        if (state.type.dtype != DType::fp16 || hasUnknown(state.type.dims)) {
            unsupported(folder_, "keeps the state \"" + state.name + "\" as " + printType(state.type) + "; states are fp16 of a fixed shape.");
        }
        MLFeatureDescription described = feature(state.name, state.type, entry, nullptr, folder_);
        if (described.multiArrayConstraint->dataType != MLMultiArrayDataType::float16) {
            invalid(folder_, "describes the state \"" + state.name + "\" with another type than float16.");
        }
        description_.stateDescriptionsByName[state.name] = described;
    }
    // The coverage checks run after all three loops so that entries naming no planned value are
    // caught; program values without entries were caught inside the loops.
    if (spec != nullptr) {
        requireCovered(spec->inputs, description_.inputDescriptionsByName, "input", folder_);
        requireCovered(spec->outputs, description_.outputDescriptionsByName, "output", folder_);
        requireCovered(spec->states, description_.stateDescriptionsByName, "state", folder_);
    }
    // Metadata is copied from the description when there is one; otherwise it stays
    // default-constructed.
    if (bundle.description()) description_.metadata = bundle.description()->metadata;
}

// Builds one input tensor per planned input in plan order, runs the plan, and writes results in
// plan output order; nothing is written to this object, so concurrent calls share only the
// immutable plan.
void ProgramModel::predict(const MLFeatureProvider& inputs, MLState* state, MLPredictionOutputs& outputs) const {
    std::vector<Tensor> values;
    for (const PlannedValue& input : plan_->inputs) {
        std::optional<MLFeatureValue> value = inputs.featureValue(input.name);
        // A given value that is not a multi-array is treated like a missing one and falls through
        // to the default lookup.
        if (value && value->multiArrayValue()) {
            values.push_back(toTensor(*value->multiArrayValue(), input.type));
            continue;
        }
        auto fallback = defaults_.find(input.name);
        if (fallback == defaults_.end()) {
            throw MLError(MLError::Code::missingInput, "The model needs the input \"" + input.name + "\", which was not given.");
        }
        // An omitted optional input becomes a tensor of its recorded shape with every element set
        // to the recorded fill value.
        Tensor filled = Tensor::make(input.type.dtype, programShape(fallback->second.shape, input.type));
        for (std::int64_t i = 0; i < filled.count(); ++i) filled.setNumber(i, fallback->second.value);
        values.push_back(std::move(filled));
    }
    std::vector<Tensor> results;
    try {
        results = runPlan(*plan_, std::move(values),
                          [state](const std::string& name) -> MLMultiArray& {
                              if (state == nullptr) throw ProgramError("the model keeps state but runs without one");
                              return state->buffer(name);
                          },
                          "model.mil");
    } catch (const ProgramError& error) {
        throw MLError(MLError::Code::predictionFailed,
                      "The model at " + folder_.string() + " failed to predict: " + std::string(error.what()));
    }
    for (std::size_t index = 0; index < results.size(); ++index) {
        const Tensor& result = results[index];
        // A rank-0 result is handed out as a one-element array of shape [1], mirroring how scalar
        // features are described.
        const MLShape shape = result.rank() == 0 ? MLShape{1} : MLShape(result.shape().begin(), result.shape().end());
        fromTensor(result, outputs.array(plan_->outputs[index].name, shape));
    }
}

}  // namespace platform::ml::mil
