// Arbitrary bytes as modelDescription.xml, FMI 2.0 or 3.0: a model description
// of at least one interface whose indices all name variables and whose arrays
// keep to the limit, or a Failure that names the file; nothing else.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "reader_fuzzing.h"
#include "simulator/model/failure.h"
#include "simulator/model/model_description.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const ModelDescription model = parseModelDescription(text, "modelDescription.xml");
        check((model.fmiVersion == "2.0" || model.fmiVersion.rfind("3.", 0) == 0) && !model.guid.empty(),
              "an FMU that is not FMI 2.0 or 3.0 or has no GUID");
        // The reader takes an FMI 3.0 FMU of scheduled execution alone, which
        // the simulator refuses later with its own message; FMI 2.0 has none.
        check(model.modelExchange.present || model.coSimulation.present || model.scheduledExecution,
              "an FMU of no interface");
        check(!model.scheduledExecution || model.majorVersion == 3, "scheduled execution in an FMU before FMI 3.0");
        check(model.majorVersion == (model.fmiVersion == "2.0" ? 2 : 3), "a major version other than fmiVersion's");
        for (const std::optional<double>& setting :
             {model.defaultStartTime, model.defaultStopTime, model.defaultStepSize, model.defaultTolerance})
            check(!setting || std::isfinite(*setting), "a default experiment that is not finite");
        const size_t count = model.variables.size();
        for (size_t index : model.outputs) check(index < count, "an output beyond the variables");
        for (size_t index : model.derivatives) check(index < count, "a derivative beyond the variables");
        for (size_t index : model.eventIndicators) check(index < count, "an event indicator beyond the variables");
        for (const ScalarVariable& variable : model.variables) {
            check(!variable.name.empty(), "a variable without a name");
            check(model.find(variable.name) != nullptr, "a variable that find() misses");
            check(!variable.derivativeOf || *variable.derivativeOf < count, "a state beyond the variables");
            effectiveInitial(variable, model.majorVersion);
            check(variable.size >= 1 && variable.size <= kMaxVariableValues, "an array beyond the readers' limit");
        }
    } catch (const Failure& e) {
        const std::string message = e.what();
        const std::string prefix = "modelDescription.xml: ";
        check(message.rfind(prefix, 0) == 0 && message.size() > prefix.size(), "an error without its source");
    }
    return 0;
}
