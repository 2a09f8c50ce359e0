// Placeholder main job until the simulator exists: loads the FMU library,
// instantiates simpleThermal with logging on, prints its log and frees it.
#include <cstdio>
#include <string>

#include "loader.h"
#include "test_host.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s LIBRARY GUID\n", argv[0]);
        return 2;
    }
    Fmi2Library fmu;
    std::string error;
    if (!fmu.load(argv[1], &error)) {
        std::fprintf(stderr, "error: cannot load %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    LogRecorder log;
    log.setEcho(true);
    const fmi2CallbackFunctions callbacks = makeCallbacks(&log);
    std::printf("FMI version %s, platform %s\n", fmu.fmi2GetVersion(), fmu.fmi2GetTypesPlatform());
    fmi2Component c = fmu.fmi2Instantiate("demo", fmi2CoSimulation, argv[2], "", &callbacks, fmi2False, fmi2True);
    if (c == nullptr) {
        std::fprintf(stderr, "error: fmi2Instantiate failed\n");
        return 1;
    }
    fmu.fmi2FreeInstance(c);
    std::printf("instantiated and freed one instance; %zu log lines, %zu blocks left\n", log.size(),
                TestAlloc::liveBlocks());
    return TestAlloc::liveBlocks() == 0 ? 0 : 1;
}
