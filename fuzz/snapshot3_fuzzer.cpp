// Hostile serialized FMU states for the FMI 3.0 face, through
// fmi3DeserializeFMUState, fmi3SetFMUState, fmi3SerializedFMUStateSize,
// fmi3SerializeFMUState and fmi3FreeFMUState. The first byte picks the bytes:
// the fuzzer's own (0), or the real serialized state of a co-simulation or
// Model Exchange instance in one of its states, cut or with bytes changed as
// the rest of the input says. The bytes sit in a heap block of exactly the
// size the call is given, so that the address sanitizer catches any read past
// them. Besides the sanitizers' checks: a refusal is an fmi3Error explained
// by a line naming the call, gives no state and leaves the instance as it
// was; an accepted state serializes back to the same bytes, and an instance
// set to it answers its calls; every state is freed again.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fmi3/fmi3.h"
#include "fuzz_input.h"

extern const char kModelGuid[];

extern "C" {
#define FMI3_FUZZ_DECLARE(name, result, params) result name params;
FMI3_FUNCTIONS(FMI3_FUZZ_DECLARE)
#undef FMI3_FUZZ_DECLARE
}

namespace {

void check(bool condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "snapshot3 fuzzer: %s\n", what);
        abort();
    }
}

std::string lastError;
void logMessage(fmi3InstanceEnvironment, fmi3Status status, fmi3String category, fmi3String message) {
    check(category != nullptr && message != nullptr, "a line without category or text");
    if (status == fmi3Error) lastError = message;
}

fmi3Instance instantiate(bool modelExchange) {
    fmi3Instance c = modelExchange
                         ? fmi3InstantiateModelExchange("a", kModelGuid, nullptr, false, true, nullptr, logMessage)
                         : fmi3InstantiateCoSimulation("a", kModelGuid, nullptr, false, true, false, false, nullptr, 0,
                                                       nullptr, logMessage, nullptr);
    check(c != nullptr, "instantiation failed");
    return c;
}

// An instance in state 0 Instantiated, 1 Initialization, 2 initialized (Event
// or Step Mode), 3 Continuous-Time (Model Exchange) or after a step, 4 Terminated.
void bring(fmi3Instance c, bool modelExchange, int state) {
    const fmi3ValueReference u = 1;
    const double value = 2.5;
    fmi3SetFloat64(c, &u, 1, &value, 1);
    if (state >= 1) fmi3EnterInitializationMode(c, false, 0.0, 0.0, false, 0.0);
    if (state >= 2) fmi3ExitInitializationMode(c);
    if (state >= 3) {
        bool a = false, b = false, e = false;
        double last = 0.0;
        if (modelExchange) {
            fmi3EnterContinuousTimeMode(c);
            fmi3SetTime(c, 0.5);
        } else {
            fmi3DoStep(c, 0.0, 0.5, true, &a, &b, &e, &last);
        }
    }
    if (state >= 4) fmi3Terminate(c);
}

std::vector<fmi3Byte> serializedState(fmi3Instance c) {
    fmi3FMUState s = nullptr;
    check(fmi3GetFMUState(c, &s) == fmi3OK, "fmi3GetFMUState failed");
    size_t size = 0;
    check(fmi3SerializedFMUStateSize(c, s, &size) == fmi3OK, "fmi3SerializedFMUStateSize failed");
    std::vector<fmi3Byte> bytes(size);
    check(fmi3SerializeFMUState(c, s, bytes.data(), size) == fmi3OK, "fmi3SerializeFMUState failed");
    fmi3FreeFMUState(c, &s);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_input::Reader in{data, size};
    const uint8_t pick = in.byte();
    const bool modelExchange = (pick & 1) != 0;
    std::vector<fmi3Byte> bytes;
    if (pick / 2 % 6 == 0) {
        bytes.assign(data + in.at, data + size);
    } else {
        fmi3Instance source = instantiate((pick & 0x80) != 0);
        bring(source, (pick & 0x80) != 0, pick / 2 % 6 - 1);
        bytes = serializedState(source);
        fmi3FreeInstance(source);
        const uint8_t edits = in.byte() % 8;
        for (int i = 0; i < edits && !bytes.empty(); ++i) {
            const uint8_t kind = in.byte();
            const size_t at = (static_cast<size_t>(in.byte()) << 8 | in.byte()) % bytes.size();
            if (kind % 3 == 0) {
                bytes.resize(at);
            } else {
                bytes[at] = kind % 3 == 1 ? in.byte() : static_cast<fmi3Byte>(bytes[at] ^ 0x80);
            }
        }
    }

    fmi3Instance c = instantiate(modelExchange);
    bring(c, modelExchange, 2);
    const std::vector<fmi3Byte> before = serializedState(c);
    fmi3Byte* block = static_cast<fmi3Byte*>(malloc(bytes.empty() ? 1 : bytes.size()));
    if (!bytes.empty()) memcpy(block, bytes.data(), bytes.size());  // an empty vector may have no data
    fmi3FMUState s = nullptr;
    lastError.clear();
    const fmi3Status status = fmi3DeserializeFMUState(c, block, bytes.size(), &s);
    free(block);
    check(status == fmi3OK || status == fmi3Error, "a status other than OK or Error");
    if (status == fmi3Error) {
        check(s == nullptr, "a refused state came back");
        check(lastError.rfind("fmi3DeserializeFMUState: ", 0) == 0, "a refusal not explained");
        fmi3FreeInstance(c);
        return 0;
    }
    check(s != nullptr, "an accepted state is missing");
    check(serializedState(c) == before, "deserializing changed the instance");
    size_t again = 0;
    check(fmi3SerializedFMUStateSize(c, s, &again) == fmi3OK, "no size for an accepted state");
    std::vector<fmi3Byte> back(again);
    check(fmi3SerializeFMUState(c, s, back.data(), again) == fmi3OK, "an accepted state does not serialize");
    check(back == bytes, "an accepted state serializes to other bytes");
    if (fmi3SetFMUState(c, s) == fmi3OK) {
        // Whatever state the bytes hold, the instance answers without a crash.
        const fmi3ValueReference all[] = {0, 1, 2, 3, 4, 5, 6};
        double values[7];
        fmi3GetFloat64(c, all, 7, values, 7);
        double x = 0.0;
        fmi3GetContinuousStates(c, &x, 1);
        bool a = false, b = false, e = false;
        double last = 0.0;
        fmi3DoStep(c, values[0], 0.1, true, &a, &b, &e, &last);
        fmi3Reset(c);
    }
    check(fmi3FreeFMUState(c, &s) == fmi3OK && s == nullptr, "fmi3FreeFMUState failed");
    fmi3FreeInstance(c);
    return 0;
}
