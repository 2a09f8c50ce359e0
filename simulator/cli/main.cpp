// fmu-simulator: a command-line FMI 2.0 importer.
#include <cstdio>
#include <string>
#include <vector>

#include "simulator/cli/options.h"
#include "simulator/cli/simulator.h"
#include "simulator/cli/version.h"
#include "simulator/model/failure.h"
#include "simulator/sweep/cluster.h"

int main(int argc, char** argv) {
    const std::string program = "fmu-simulator";
    Options options;
    // Under mpirun or srun every rank starts here. A sweep runs on all of them;
    // anything else runs once, on rank 0, which alone tells what it cannot understand.
    const Launch launch = launchFromEnvironment();
    const bool otherRank = launch.rank != 0;
    try {
        options = parseArguments(std::vector<std::string>(argv + 1, argv + argc));
        if (otherRank && options.sweeps.empty()) return 0;
        if (options.help) {
            std::fputs(usageText(program).c_str(), stdout);
            return 0;
        }
        if (options.version) {
            std::fputs(versionText(program).c_str(), stdout);
            return 0;
        }
        if (options.command == Command::Info) {
            runInfo(options, stdout);
            return 0;
        }
        if (options.command == Command::Check) return runCheck(options, stdout);
        return runSimulator(options, stdout);
    } catch (const UsageError& e) {
        if (!otherRank) std::fprintf(stderr, "%s: error: %s (see --help)\n", program.c_str(), e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: error: %s\n", program.c_str(), e.what());
        return 1;
    }
    return 0;
}
