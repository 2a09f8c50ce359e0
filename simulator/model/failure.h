// The simulator's errors: each carries the one line that the user sees.
#ifndef FMU_SIMULATOR_FAILURE_H
#define FMU_SIMULATOR_FAILURE_H

#include <stdexcept>
#include <string>

// A run that cannot go on: a missing or broken FMU, a failing FMI call, a bad input file.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A command line that cannot be understood.
struct UsageError : Failure {
    using Failure::Failure;
};

#endif
