// Checkpoints: an FMU's serialized state in a file, exactly the bytes
// fmi2SerializeFMUstate gives, nothing added, so that other FMI hosts read the
// same files; a system's checkpoint holds each component's bytes so, beside
// the system's identity and the values its master holds.
#ifndef FMU_SIMULATOR_STATE_FILE_H
#define FMU_SIMULATOR_STATE_FILE_H

#include <string>
#include <vector>

#include "simulator/model/values.h"

// The bytes of the file; throws Failure for a file that cannot be read or is empty.
std::vector<char> readStateFile(const std::string& path);

// Writes the bytes to path. A regular file is replaced only once the new one
// is complete, so that a failed write keeps the previous checkpoint. Throws Failure.
void writeStateFile(const std::string& path, const std::vector<char>& bytes);

// A system's checkpoint: at one time, every component's serialized FMU state
// under its name and instantiation token (the GUID in FMI 2.0), and the
// values the master held of what connections carry, each under its name
// relative to the root system.
struct SystemState {
    std::string system;  // the root system's name
    double time = 0;
    struct Component {
        std::string name;
        std::string token;
        std::vector<char> state;
    };
    std::vector<Component> components;
    struct Value {
        std::string name;
        VariableType type = VariableType::Float64;
        Values values;
    };
    std::vector<Value> values;
};

// The file's bytes: a line that names the format, then each part with its length.
std::vector<char> encodeSystemState(const SystemState& state);
// Whether the bytes start as a system's checkpoint does.
bool isSystemState(const std::vector<char>& bytes);
// Throws Failure naming source for bytes that are not a whole system checkpoint.
SystemState decodeSystemState(const std::vector<char>& bytes, const std::string& source);

#endif
