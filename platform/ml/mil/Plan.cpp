/*
 * Turns a parsed function into a flat plan over numbered value slots, then runs that plan for
 * predictions. Planner walks the function's operations once, binding each name to a slot through a
 * stack of NameTable scopes, giving every literal its own constant slot, running load-time ops at
 * once and folding ops whose arguments are all constants. It then works out, for each remaining
 * step, which slots can be emptied after it. runPlan fills a fresh slot table with the plan's
 * constants and the caller's inputs and runs the steps through StepCall, which gives kernels their
 * arguments and outputs by name, while cond and while_loop are run by Run itself. An optional
 * process-wide trace hook, swapped under a mutex, sees each step's outputs.
 */
#include "platform/ml/mil/Plan.hpp"

#include "platform/ml/mil/NameTable.hpp"
#include "platform/ml/mil/Parallel.hpp"
#include "platform/ml/mil/Printer.hpp"
#include "platform/ml/mil/ops/OpTable.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

namespace platform::ml::mil {

namespace {

// Builds the "displayName:line:column: " prefix that every positioned ProgramError message starts
// with, for example "model.mil:12:5: ".
std::string place(const std::string& displayName, SourcePosition position) {
    return displayName + ":" + std::to_string(position.line) + ":" + std::to_string(position.column) + ": ";
}

// The kernel's view of one step over a table of slot values.
class StepCall : public OpCall {
public:
    // The step, the slot table and the state-slot map are held by reference, so a StepCall must
    // not outlive them; state is null at plan time, and state() then fails.
    StepCall(const PlannedStep& step, int opset, std::vector<Tensor>& slots, const std::map<int, std::string>& stateSlots,
             const std::function<MLMultiArray&(const std::string&)>* state)
        : step_(step), opset_(opset), slots_(slots), stateSlots_(stateSlots), state_(state) {}

    const std::string& opType() const override { return step_.type; }
    int opset() const override { return opset_; }

    // Returns null for a missing argument, for a list argument, or for a slot that holds no tensor
    // (never set, released, or cleared by a failed fold), so a kernel can treat such an argument
    // as absent.
    const Tensor* find(std::string_view name) const override {
        const PlannedArgument* argument = lookup(name);
        if (argument == nullptr || argument->variadic || argument->slots.empty()) return nullptr;
        const Tensor& value = slots_[argument->slots.front()];
        return value.defined() ? &value : nullptr;
    }

    // Unlike find, accepts single and list arguments alike and yields one pointer per slot; an
    // empty slot is an error rather than a skip, so the result length always equals the argument's
    // slot count.
    std::vector<const Tensor*> list(std::string_view name) const override {
        std::vector<const Tensor*> values;
        const PlannedArgument* argument = lookup(name);
        if (argument == nullptr) return values;
        for (int slot : argument->slots) {
            if (!slots_[slot].defined()) fail("'" + std::string(name) + "' holds a value that is not a tensor");
            values.push_back(&slots_[slot]);
        }
        return values;
    }

    std::size_t outputCount() const override { return step_.outputs.size(); }
    // at() throws std::out_of_range for an index past the declared output types.
    const Type& outputType(std::size_t index) const override { return step_.outputTypes->at(index); }

    // Writes straight into the slot the planner defined for that output name; an index past the
    // declared count fails instead of writing a stray slot.
    void setOutput(std::size_t index, Tensor value) override {
        if (index >= step_.outputs.size()) fail("produced more outputs than it declares");
        slots_[step_.outputs[index]] = std::move(value);
    }

    // Three checks come before the state is used: the argument must bind exactly one slot, that
    // slot must be one of the function's state inputs, and a non-empty accessor must be present;
    // the accessor is then called with that state input's name.
    MLMultiArray& state(std::string_view name) override {
        const PlannedArgument* argument = lookup(name);
        if (argument == nullptr || argument->slots.size() != 1) fail("needs the state argument '" + std::string(name) + "'");
        auto found = stateSlots_.find(argument->slots.front());
        if (found == stateSlots_.end()) fail("'" + std::string(name) + "' is not a state");
        if (state_ == nullptr || !*state_) fail("runs without a state");
        return (*state_)(found->second);
    }

private:
    // Linear scan returning the first argument with a matching name, or null when there is none.
    const PlannedArgument* lookup(std::string_view name) const {
        for (const PlannedArgument& argument : step_.arguments) {
            if (argument.name == name) return &argument;
        }
        return nullptr;
    }

    const PlannedStep& step_;
    int opset_;
    std::vector<Tensor>& slots_;
    const std::map<int, std::string>& stateSlots_;
    const std::function<MLMultiArray&(const std::string&)>* state_;
};

// Outputs must have the declared element type, rank and known dimensions.
void checkOutput(const PlannedStep& step, std::size_t index, const Tensor& value) {
    // Declared non-tensor outputs are not checked; for a tensor output an empty slot means the
    // kernel never called setOutput for that index.
    const Type& type = (*step.outputTypes)[index];
    if (type.kind != Type::Kind::tensor) return;
    if (!value.defined()) throw ProgramError("output " + std::to_string(index) + " was not produced");
    checkDeclaredOutput(type, index, value.dtype(), value.shape());
}

// Held through a shared_ptr so a run can copy its own reference under the mutex and then call the
// hook without the lock, even while setOpTraceHook replaces it.
std::shared_ptr<std::function<void(const OpTrace&)>>& traceHook() {
    static std::shared_ptr<std::function<void(const OpTrace&)>> hook;
    return hook;
}

std::mutex& traceMutex() {
    static std::mutex mutex;
    return mutex;
}

// planFunction makes a fresh Planner for each call; plan() does not clear scopes_, slotTypes_ or
// constants_, so one Planner plans one function, and that function must outlive the planning,
// since types and names are kept by pointer.
class Planner {
public:
    Planner(const WeightLoader& weights, const std::string& displayName) : weights_(weights), displayName_(displayName) {}

    std::shared_ptr<const FunctionPlan> plan(const Function& function) {
        auto result = std::make_shared<FunctionPlan>();
        plan_ = result.get();
        plan_->name = function.name;
        // opsetVersion returns 0 for any opset name it does not recognise.
        plan_->opset = opsetVersion(function.opset);
        if (plan_->opset == 0) fail(function.position, "unknown opset '" + function.opset + "'");
        scopes_.emplace_back();
        // A reservation hint only: one slot per input plus an allowance of two per operation.
        const std::size_t expected = function.inputs.size() + function.body.operations.size() * 2;
        scopes_.back().reserve(function.inputs.size() + function.body.operations.size());
        slotTypes_.reserve(expected);
        plan_->steps.reserve(function.body.operations.size());
        // Inputs take the first slots in declaration order; a state input records the first item
        // of its type as its element type and is entered in stateSlots_, so StepCall::state and
        // the returns check can recognise it.
        for (const NamedType& input : function.inputs) {
            const int slot = define(input.name, input.type, function.position);
            if (input.type.kind == Type::Kind::state) {
                plan_->states.push_back({input.name, slot, input.type.items.front()});
                stateSlots_[slot] = input.name;
            } else if (input.type.kind == Type::Kind::tensor) {
                plan_->inputs.push_back({input.name, slot, input.type});
            } else {
                fail(function.position, "the input '" + input.name + "' is neither a tensor nor a state");
            }
        }
        const auto& operations = function.body.operations;
        for (std::size_t index = 0; index < operations.size(); ++index) {
            // Prefetching the next op's names only speeds up lookups and does not change the plan.
            if (index + 1 < operations.size()) prefetchNames(operations[index + 1]);
            step(operations[index], plan_->steps);
        }
        for (const std::string& output : function.body.outputs) {
            // Only the function scope is left at this point, so returned names must be defined at
            // function level.
            const int slot = resolve(output, function.body.position);
            if (stateSlots_.count(slot) != 0) fail(function.body.position, "a state cannot be returned");
            plan_->outputs.push_back({output, slot, *slotTypes_[slot]});
        }
        // Only constants that a remaining step reads, or that are returned, reach the plan; for
        // example, with constants a and b, c = add(a, b) folded and d = mul(x, c), c's tensor is
        // kept while a and b are dropped.
        const std::vector<bool> read = computeLiveness();
        // Constants only folded ops read are not kept.
        for (int slot = 0; slot < plan_->slotCount; ++slot) {
            if (isConstant(slot) && read[slot]) plan_->constants.emplace_back(slot, constants_[slot]);
        }
        return result;
    }

private:
    [[noreturn]] void fail(SourcePosition position, const std::string& message) const {
        throw ProgramError(place(displayName_, position) + message);
    }

    // The name gets plan_->slotCount before newSlot increments it, so name and slot agree; a
    // duplicate is an error only within one scope, while an inner block may shadow an outer name.
    int define(const std::string& name, const Type& type, SourcePosition position) {
        if (!scopes_.back().insert(name, plan_->slotCount)) fail(position, "'" + name + "' is defined twice");
        return newSlot(type);
    }

    // The names the next op defines and reads, loaded while this one is planned.
    void prefetchNames(const Operation& operation) const {
        for (const NamedType& output : operation.outputs) scopes_.back().prefetch(output.name);
        for (const auto& input : operation.inputs) {
            if (input.second.kind == Binding::Kind::name) scopes_.back().prefetch(input.second.name);
        }
    }

    // Slots are dense and numbered in the order they are defined; slotTypes_[slot] is the declared
    // type of that slot.
    int newSlot(const Type& type) {
        slotTypes_.push_back(&type);
        return plan_->slotCount++;
    }

    // Searches from the innermost scope outward, so a block's own names shadow those of enclosing
    // scopes; find returns a negative value for an absent name.
    int resolve(const std::string& name, SourcePosition position) const {
        for (auto scope = scopes_.rbegin(); scope != scopes_.rend(); ++scope) {
            if (const int slot = scope->find(name); slot >= 0) return slot;
        }
        fail(position, "'" + name + "' is not defined");
    }

    // Tensor literals are used as they stand; blob literals are loaded through the weight loader
    // with the declared dtype and dims, and loader exceptions become errors at this position.
    Tensor literalValue(const Literal& literal, SourcePosition position) {
        if (literal.kind == Literal::Kind::tensor) return literal.tensor;
        if (literal.kind != Literal::Kind::blob) fail(position, "only tensor values can be op arguments");
        try {
            return weights_(literal.blob, literal.type.dtype, literal.type.dims);
        } catch (const std::exception& error) {
            fail(position, failureText(error));
        }
    }

    // Each literal gets a fresh slot, even when it repeats an earlier one; constants_ grows only
    // far enough to hold it.
    int constantSlot(const Literal& literal, SourcePosition position) {
        const int slot = newSlot(literal.type);
        reachConstants(slot + 1);
        constants_[slot] = literalValue(literal, position);
        return slot;
    }

    // A list binding becomes a variadic argument with one slot per item; items may mix names and
    // literals but may not be lists.
    PlannedArgument argument(const std::string& name, const Binding& binding) {
        PlannedArgument result;
        result.name = name;
        auto single = [&](const Binding& item) {
            if (item.kind == Binding::Kind::name) return resolve(item.name, item.position);
            if (item.kind == Binding::Kind::literal) return constantSlot(*item.literal, item.position);
            fail(item.position, "lists cannot nest");
        };
        if (binding.kind == Binding::Kind::list) {
            result.variadic = true;
            for (const Binding& item : binding.items) result.slots.push_back(single(item));
        } else {
            result.slots.push_back(single(binding));
        }
        return result;
    }

    // Block inputs get fresh slots in a new scope, and outputs are resolved before the scope is
    // popped, so they may name block-local values; popping drops only the names, while the slots
    // stay allocated.
    PlannedBlock block(const Block& source) {
        PlannedBlock planned;
        scopes_.emplace_back();
        for (const NamedType& input : source.inputs) planned.inputs.push_back(define(input.name, input.type, source.position));
        for (const Operation& operation : source.operations) step(operation, planned.steps);
        for (const std::string& output : source.outputs) planned.outputs.push_back(resolve(output, source.position));
        scopes_.pop_back();
        return planned;
    }

    // Shape rules for control flow: cond needs two blocks taking nothing, each returning one value
    // per output; any other control-flow op is checked as while_loop, so with two loop variables
    // the condition takes two and returns one, the body takes two and returns two, and the step
    // has two outputs.
    void checkBlocks(const PlannedStep& planned, SourcePosition position) {
        const std::size_t outputs = planned.outputs.size();
        if (planned.type == "cond") {
            if (planned.blocks.size() != 2) fail(position, "cond needs a true and a false block");
            for (const PlannedBlock& b : planned.blocks) {
                if (!b.inputs.empty() || b.outputs.size() != outputs) fail(position, "cond's blocks must take nothing and return one value per output");
            }
            return;
        }
        const PlannedArgument* vars = nullptr;
        for (const PlannedArgument& argument : planned.arguments) {
            // If loop_vars is given more than once, the last one is used.
            if (argument.name == "loop_vars") vars = &argument;
        }
        if (vars == nullptr || planned.blocks.size() != 2 || vars->slots.size() != outputs) {
            fail(position, "while_loop needs loop_vars, a condition block and a body block, and one output per loop variable");
        }
        const PlannedBlock& condition = planned.blocks[0];
        const PlannedBlock& body = planned.blocks[1];
        if (condition.inputs.size() != outputs || condition.outputs.size() != 1 || body.inputs.size() != outputs ||
            body.outputs.size() != outputs) {
            fail(position, "while_loop's blocks must take one input per loop variable; the condition returns one value, the body one per variable");
        }
    }

    // Arguments are resolved before nested blocks are planned and before outputs are defined, so
    // an op cannot read its own outputs; attributes other than "name" become constant-slot
    // arguments after the blocks.
    void step(const Operation& operation, std::vector<PlannedStep>& into) {
        PlannedStep planned;
        planned.definition = findOp(operation.type);
        if (planned.definition == nullptr) fail(operation.position, "unknown op '" + operation.type + "'");
        planned.type = operation.type;
        planned.position = operation.position;
        // The display name is the op's name, else its first output's name, else its type; a
        // single-string "name" attribute overrides all three.
        planned.name = !operation.name.empty()      ? operation.name
                       : operation.outputs.empty() ? operation.type
                                                   : operation.outputs.front().name;
        if (!operation.blocks.empty() && !planned.definition->controlFlow) fail(operation.position, "'" + operation.type + "' takes no blocks");
        planned.arguments.reserve(operation.inputs.size() + operation.attributes.size());
        for (const auto& [name, binding] : operation.inputs) planned.arguments.push_back(argument(name, binding));
        for (const Block& nested : operation.blocks) planned.blocks.push_back(block(nested));
        for (const Attribute& attribute : operation.attributes) {
            if (attribute.name == "name") {
                if (attribute.value.kind == Literal::Kind::tensor && attribute.value.tensor.dtype() == DType::string &&
                    attribute.value.tensor.count() == 1) {
                    planned.name = attribute.value.tensor.stringValues().front();
                }
                continue;
            }
            PlannedArgument value;
            value.name = attribute.name;
            value.slots.push_back(constantSlot(attribute.value, operation.position));
            planned.arguments.push_back(std::move(value));
        }
        for (const NamedType& output : operation.outputs) planned.outputs.push_back(define(output.name, output.type, operation.position));
        planned.outputTypes = outputTypes(operation.outputs);
        if (planned.definition->controlFlow) checkBlocks(planned, operation.position);
        // Load-time ops run once here and never become steps; their outputs remain as constants.
        if (planned.definition->atLoad) {
            evaluateNow(planned, operation.position);
            return;
        }
        // A failed fold keeps the step, with foldFailure set.
        if (foldable(planned) && fold(planned)) return;
        into.push_back(std::move(planned));
    }

    // Runs of ops declaring the same types, common in large programs, share one list.
    std::shared_ptr<const std::vector<Type>> outputTypes(const std::vector<NamedType>& outputs) {
        const bool same = lastOutputTypes_ && lastOutputTypes_->size() == outputs.size() &&
                          std::equal(outputs.begin(), outputs.end(), lastOutputTypes_->begin(),
                                     [](const NamedType& output, const Type& type) { return output.type == type; });
        if (!same) {
            auto types = std::make_shared<std::vector<Type>>();
            types->reserve(outputs.size());
            for (const NamedType& output : outputs) types->push_back(output.type);
            lastOutputTypes_ = std::move(types);
        }
        return lastOutputTypes_;
    }

    // An op of constants gives the same tensors in every prediction.
    bool foldable(const PlannedStep& planned) const {
        // An op with no arguments at all is foldable as long as every output is a tensor.
        if (planned.definition->controlFlow || planned.definition->sideEffect) return false;
        for (const PlannedArgument& argument : planned.arguments) {
            for (int slot : argument.slots) {
                if (!isConstant(slot)) return false;
            }
        }
        return std::all_of(planned.outputTypes->begin(), planned.outputTypes->end(),
                           [](const Type& type) { return type.kind == Type::Kind::tensor; });
    }

    // Evaluates a foldable op now. One that fails stays for the predictions,
    // which report its failure as they would without folding (the op may sit
    // in a branch no prediction takes).
    bool fold(PlannedStep& planned) {
        // constants_ is grown to every slot so the kernel can write its outputs into it, since
        // here it serves as StepCall's slot table.
        reachConstants(plan_->slotCount);
        try {
            StepCall call(planned, plan_->opset, constants_, stateSlots_, nullptr);
            // Uses chosen(), as runs do, so folded values match what a prediction would compute.
            planned.definition->chosen()(call);
            for (std::size_t index = 0; index < planned.outputs.size(); ++index) {
                checkOutput(planned, index, constants_[planned.outputs[index]]);
            }
            return true;
        } catch (const std::exception& error) {
            // Clearing the outputs makes isConstant false for them, so later steps that read them
            // are not folded either.
            for (int slot : planned.outputs) constants_[slot] = Tensor();
            planned.foldFailure = failureText(error);
            return false;
        }
    }

    // Unlike fold, a failure here is a planning error, a non-constant argument is rejected
    // outright, and the op runs through definition->kernel rather than chosen().
    void evaluateNow(const PlannedStep& planned, SourcePosition position) {
        for (const PlannedArgument& argument : planned.arguments) {
            for (int slot : argument.slots) {
                if (!isConstant(slot)) fail(position, "'" + planned.type + "' takes only constant arguments");
            }
        }
        reachConstants(plan_->slotCount);
        try {
            StepCall call(planned, plan_->opset, constants_, stateSlots_, nullptr);
            planned.definition->kernel(call);
            for (std::size_t index = 0; index < planned.outputs.size(); ++index) {
                checkOutput(planned, index, constants_[planned.outputs[index]]);
            }
        } catch (const std::exception& error) {
            fail(position, "'" + planned.name + "' (" + planned.type + "): " + failureText(error));
        }
    }

    // For nested blocks, block inputs, block outputs and every inner step's outputs count as read
    // by the enclosing step, so values used inside a block stay live until that control-flow step
    // ends.
    static void collectReads(const PlannedStep& current, std::vector<int>& reads) {
        for (const PlannedArgument& argument : current.arguments) reads.insert(reads.end(), argument.slots.begin(), argument.slots.end());
        for (const PlannedBlock& nested : current.blocks) {
            reads.insert(reads.end(), nested.inputs.begin(), nested.inputs.end());
            reads.insert(reads.end(), nested.outputs.begin(), nested.outputs.end());
            for (const PlannedStep& inner : nested.steps) {
                reads.insert(reads.end(), inner.outputs.begin(), inner.outputs.end());
                collectReads(inner, reads);
            }
        }
    }

    // Appends the slots a step reads (its nested blocks included), sorted, each once.
    static void appendReads(const PlannedStep& current, std::vector<int>& reads) {
        // Only the part this step appended is sorted and deduplicated, leaving earlier steps'
        // ranges untouched.
        const auto start = static_cast<std::ptrdiff_t>(reads.size());
        collectReads(current, reads);
        std::sort(reads.begin() + start, reads.end());
        reads.erase(std::unique(reads.begin() + start, reads.end()), reads.end());
    }

    // Sets each step's released slots; returns whether each slot is read by a
    // step or returned.
    std::vector<bool> computeLiveness() {
        // lastUse holds the index of the last top-level step that reads a slot, or -1; kept marks
        // returned outputs and states, which are never released.
        std::vector<int> lastUse(static_cast<std::size_t>(plan_->slotCount), -1);
        std::vector<bool> kept(static_cast<std::size_t>(plan_->slotCount), false);
        for (const PlannedValue& output : plan_->outputs) kept[output.slot] = true;
        for (const auto& [slot, name] : stateSlots_) kept[slot] = true;
        // Step i reads reads[readStart[i] .. readStart[i + 1]).
        std::vector<int> reads;
        reads.reserve(plan_->steps.size() * 3);
        std::vector<std::size_t> readStart(plan_->steps.size() + 1, 0);
        std::vector<int> released;
        for (std::size_t index = 0; index < plan_->steps.size(); ++index) {
            appendReads(plan_->steps[index], reads);
            readStart[index + 1] = reads.size();
            // Later steps overwrite earlier ones, leaving the last reader's index.
            for (std::size_t at = readStart[index]; at < reads.size(); ++at) lastUse[reads[at]] = static_cast<int>(index);
        }
        for (std::size_t index = 0; index < plan_->steps.size(); ++index) {
            PlannedStep& current = plan_->steps[index];
            released.clear();
            // A slot read by this step is released after it only if this step is its last reader.
            for (std::size_t at = readStart[index]; at < readStart[index + 1]; ++at) {
                const int slot = reads[at];
                if (!kept[slot] && lastUse[slot] == static_cast<int>(index)) released.push_back(slot);
            }
            // An output no later step reads (lastUse below this index, including -1) is released
            // right after it is produced; for example, an unused slot 7 defined here appears in
            // this step's list.
            for (int slot : current.outputs) {
                if (!kept[slot] && lastUse[slot] < static_cast<int>(index)) released.push_back(slot);
            }
            // Sorted and deduplicated so each slot is cleared once.
            std::sort(released.begin(), released.end());
            current.released.assign(released.begin(), std::unique(released.begin(), released.end()));
        }
        std::vector<bool> read(static_cast<std::size_t>(plan_->slotCount));
        for (int slot = 0; slot < plan_->slotCount; ++slot) {
            read[slot] = kept[slot] || lastUse[slot] >= 0;
            // Slots no step reads and nothing returns, such as unused function inputs, are emptied
            // before the first step; constants are excluded, since the plan's constants list
            // already leaves out the unread ones.
            if (!read[slot] && !isConstant(slot)) plan_->releasedAtStart.push_back(slot);
        }
        return read;
    }

    const WeightLoader& weights_;
    const std::string& displayName_;
    FunctionPlan* plan_ = nullptr;
    std::vector<NameTable> scopes_;  // names point into the function being planned
    std::vector<const Type*> slotTypes_;  // into the function being planned
    // By slot, grown only as far as constants reach: most slots are run-time values.
    std::vector<Tensor> constants_;

    // A slot past the end of constants_, or one left empty (as after a failed fold), is not
    // constant.
    bool isConstant(int slot) const { return static_cast<std::size_t>(slot) < constants_.size() && constants_[slot].defined(); }
    void reachConstants(int slots) {
        if (constants_.size() < static_cast<std::size_t>(slots)) constants_.resize(static_cast<std::size_t>(slots));
    }
    // Slot number to state input name, for the function's state inputs only.
    std::map<int, std::string> stateSlots_;
    // The last output-type list built, reused while consecutive ops declare identical types.
    std::shared_ptr<const std::vector<Type>> lastOutputTypes_;
};

// Records each unknown op as "opset.type", nested blocks included; the set sorts the names and
// drops duplicates.
void collectUnsupported(const Block& block, const std::string& opset, std::set<std::string>& unknown) {
    for (const Operation& operation : block.operations) {
        if (findOp(operation.type) == nullptr) unknown.insert(opset + "." + operation.type);
        for (const Block& nested : operation.blocks) collectUnsupported(nested, opset, unknown);
    }
}

}  // namespace

// "iosN" maps to N and "CoreMLN" to N + 10, where N is one to three digits; anything else gives 0.
// For example "ios17" gives 17, "CoreML8" gives 18, and "ios" or "ios1a" gives 0.
int opsetVersion(const std::string& opset) {
    auto number = [](std::string_view digits) {
        int value = 0;
        if (digits.empty() || digits.size() > 3) return 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return 0;
            value = value * 10 + (c - '0');
        }
        return value;
    };
    if (opset.rfind("ios", 0) == 0) return number(std::string_view(opset).substr(3));
    if (opset.rfind("CoreML", 0) == 0) {
        const int version = number(std::string_view(opset).substr(6));
        return version == 0 ? 0 : version + 10;
    }
    return 0;
}

// Sorted and without duplicates, as the set yields them.
std::vector<std::string> unsupportedOps(const Program& program) {
    std::set<std::string> unknown;
    for (const Function& function : program.functions) collectUnsupported(function.body, function.opset, unknown);
    return {unknown.begin(), unknown.end()};
}

std::shared_ptr<const FunctionPlan> planFunction(const Function& function, const WeightLoader& weights,
                                                 const std::string& displayName) {
    Planner planner(weights, displayName);
    return planner.plan(function);
}

// An empty function clears the hook; predictions already running keep the hook they copied when
// they started.
void setOpTraceHook(std::function<void(const OpTrace&)> hook) {
    std::lock_guard lock(traceMutex());
    traceHook() = hook ? std::make_shared<std::function<void(const OpTrace&)>>(std::move(hook)) : nullptr;
}

namespace {

// One prediction's values and what its steps need to run.
struct Run {
    // The plan, accessor and name are held by reference and must outlive the run.
    const FunctionPlan& plan;
    const std::function<MLMultiArray&(const std::string&)>& state;
    const std::string& displayName;
    std::shared_ptr<std::function<void(const OpTrace&)>> hook;
    std::map<int, std::string> stateSlots;
    std::vector<Tensor> slots;

    // For each step: a stored fold failure is raised now, the op runs, its outputs are checked,
    // the hook sees them, and only then are released slots emptied, so the hook also sees outputs
    // that nothing reads.
    void steps(const std::vector<PlannedStep>& list) {
        for (const PlannedStep& step : list) {
            if (!step.foldFailure.empty()) fail(step, step.foldFailure);
            if (step.definition->controlFlow) {
                controlFlow(step);
            } else {
                try {
                    StepCall call(step, plan.opset, slots, stateSlots, &state);
                    step.definition->chosen()(call);
                } catch (const std::exception& error) {
                    fail(step, failureText(error));
                }
            }
            check(step);
            if (hook) {
                std::vector<const Tensor*> outputs;
                for (int slot : step.outputs) outputs.push_back(&slots[slot]);
                (*hook)(OpTrace{step, outputs});
            }
            for (int slot : step.released) slots[slot] = Tensor();
        }
    }

    // Messages take the form "file:line:column: 'name' (type): message".
    [[noreturn]] void fail(const PlannedStep& step, const std::string& message) const {
        throw ProgramError(place(displayName, step.position) + "'" + step.name + "' (" + step.type + "): " + message);
    }

    // Adds the step's location and name to checkOutput's errors.
    void check(const PlannedStep& step) const {
        try {
            for (std::size_t index = 0; index < step.outputs.size(); ++index) checkOutput(step, index, slots[step.outputs[index]]);
        } catch (const ProgramError& error) {
            fail(step, error.what());
        }
    }

    const Tensor& value(const PlannedStep& step, int slot) const {
        if (!slots[slot].defined()) fail(step, "reads a value that is not a tensor");
        return slots[slot];
    }

    void controlFlow(const PlannedStep& step) {
        // Accepts only an argument with at least one slot, and fails otherwise.
        auto argument = [&](const char* name) -> const PlannedArgument& {
            for (const PlannedArgument& candidate : step.arguments) {
                if (candidate.name == name && candidate.slots.size() >= 1) return candidate;
            }
            fail(step, std::string("needs the argument '") + name + "'");
        };
        if (step.type == "cond") {
            const Tensor& predicate = value(step, argument("pred").slots.front());
            if (predicate.count() != 1) fail(step, "needs one predicate value");
            // A nonzero predicate picks block 0, the true block; zero picks block 1.
            const PlannedBlock& branch = step.blocks[predicate.number(0) != 0.0 ? 0 : 1];
            steps(branch.steps);
            for (std::size_t i = 0; i < step.outputs.size(); ++i) slots[step.outputs[i]] = value(step, branch.outputs[i]);
            return;
        }
        // carried keeps the loop variables between iterations and is written into the condition's
        // input slots, then into the body's, each time round.
        std::vector<Tensor> carried;
        for (int slot : argument("loop_vars").slots) carried.push_back(value(step, slot));
        const PlannedBlock& condition = step.blocks[0];
        const PlannedBlock& body = step.blocks[1];
        // The body runs at most kMaxLoopIterations times; if the condition is still true after
        // that, the step fails. When the condition is false at first, the outputs equal the
        // initial loop_vars.
        for (std::int64_t iteration = 0;; ++iteration) {
            for (std::size_t i = 0; i < carried.size(); ++i) slots[condition.inputs[i]] = carried[i];
            steps(condition.steps);
            const Tensor& proceed = value(step, condition.outputs.front());
            if (proceed.count() != 1) fail(step, "needs one condition value");
            if (proceed.number(0) == 0.0) break;
            // The format sets no bound; a runaway loop must not hang the caller.
            if (iteration >= kMaxLoopIterations) fail(step, "ran more than " + std::to_string(kMaxLoopIterations) + " iterations");
            for (std::size_t i = 0; i < carried.size(); ++i) slots[body.inputs[i]] = carried[i];
            steps(body.steps);
            for (std::size_t i = 0; i < carried.size(); ++i) carried[i] = value(step, body.outputs[i]);
        }
        for (std::size_t i = 0; i < step.outputs.size(); ++i) slots[step.outputs[i]] = carried[i];
    }
};

}  // namespace

std::vector<Tensor> runPlan(const FunctionPlan& plan, std::vector<Tensor> inputs,
                            const std::function<MLMultiArray&(const std::string&)>& state,
                            const std::string& displayName) {
    // The arena key combines the kernel mode with each input's dtype name and shape string, so
    // runs with different input shapes get different keys.
    std::string signature = referenceKernels() ? "reference" : "fast";
    for (const Tensor& input : inputs) signature += " " + std::string(dtypeName(input.dtype())) + shapeString(input.shape());
    const ArenaRun arena(*plan.arenas, signature);
    const ParallelSession threads;
    // The slot table is sized to the plan's slotCount, every slot empty.
    Run run{plan, state, displayName, nullptr, {}, std::vector<Tensor>(static_cast<std::size_t>(plan.slotCount))};
    {
        std::lock_guard lock(traceMutex());
        // The hook is copied under the lock and later called without it.
        run.hook = traceHook();
    }
    for (const PlannedValue& value : plan.states) run.stateSlots[value.slot] = value.name;
    // Constants go in before inputs; inputs are matched to plan.inputs by position, and the caller
    // must pass at least that many.
    for (const auto& [slot, value] : plan.constants) run.slots[slot] = value;
    for (std::size_t index = 0; index < plan.inputs.size(); ++index) run.slots[plan.inputs[index].slot] = std::move(inputs[index]);
    // Runs after the inputs are placed, so unread inputs are dropped before any step runs.
    for (int slot : plan.releasedAtStart) run.slots[slot] = Tensor();
    run.steps(plan.steps);
    std::vector<Tensor> results;
    // Results come in plan.outputs order, each passed through arena.release.
    for (const PlannedValue& output : plan.outputs) results.push_back(arena.release(run.slots[output.slot]));
    return results;
}

}  // namespace platform::ml::mil
