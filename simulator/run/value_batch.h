// Values grouped by type so that each type needs one set call, shared by the
// single run and the systems' masters.
#ifndef FMU_SIMULATOR_RUN_VALUE_BATCH_H
#define FMU_SIMULATOR_RUN_VALUE_BATCH_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "simulator/model/model_description.h"
#include "simulator/model/values.h"
#include "simulator/run/fmu_instance.h"

constexpr size_t kValueTypes = static_cast<size_t>(VariableType::Clock) + 1;

// Groups values by type so that each type needs one call, in the order of
// the types.
struct ValueBatch {
    struct Group {
        std::vector<uint32_t> refs;
        Values values;
    };
    Group groups[kValueTypes];

    void add(const ScalarVariable& variable, const Values& values) {
        Group& group = groups[static_cast<size_t>(variable.type)];
        group.refs.push_back(variable.valueReference);
        for (size_t i = 0; i < values.count(variable.type); ++i) group.values.append(variable.type, values, i);
    }

    bool empty() const {
        for (const Group& group : groups)
            if (!group.refs.empty()) return false;
        return true;
    }

    // One value from an input file's number.
    void add(const ScalarVariable& variable, double value) {
        Group& group = groups[static_cast<size_t>(variable.type)];
        group.refs.push_back(variable.valueReference);
        if (isFloat(variable.type))
            group.values.floats.push_back(variable.type == VariableType::Float32 ? static_cast<float>(value) : value);
        else if (isSignedInteger(variable.type))
            group.values.integers.push_back(std::llround(value));
        else if (isUnsignedInteger(variable.type))
            group.values.unsignedIntegers.push_back(static_cast<uint64_t>(std::llround(value)));
        else if (variable.type == VariableType::Boolean)
            group.values.booleans.push_back(value != 0 ? 1 : 0);
    }

    void apply(FmuInstance& fmu) const {
        for (size_t type = 0; type < kValueTypes; ++type)
            if (!groups[type].refs.empty())
                fmu.setValues(static_cast<VariableType>(type), groups[type].refs, groups[type].values);
    }

    // The types it holds values of, in order.
    std::vector<size_t> types() const {
        std::vector<size_t> found;
        for (size_t type = 0; type < kValueTypes; ++type)
            if (!groups[type].refs.empty()) found.push_back(type);
        return found;
    }
};

#endif
