// The FMI 3.0 calls: filled in by the next step.
#include "calls.h"

#include "failure.h"

std::unique_ptr<FmuInstance> openFmi3(const std::string&, const std::string&, const ModelDescription&, bool, bool,
                                      FILE*) {
    throw Failure("FMI 3.0 FMUs are not supported yet");
}
