// Arbitrary bytes as a state file: read back exactly, or refused when empty;
// written as a checkpoint (replacing the one before) and read back the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "reader_fuzzing.h"
#include "simulator/files/state_file.h"
#include "simulator/model/failure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string given = scratchFolder() + "/given.state";
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    writeBytes(given, bytes);
    std::vector<char> state;
    try {
        state = readStateFile(given);
    } catch (const Failure&) {
        check(size == 0, "a state file refused that was not empty");
        return 0;
    }
    check(size > 0 && std::string(state.begin(), state.end()) == bytes, "the state read is not the file's bytes");

    const std::string checkpoint = scratchFolder() + "/checkpoint.state";
    writeStateFile(checkpoint, state);
    check(readStateFile(checkpoint) == state, "the checkpoint written does not read back");
    return 0;
}
