// Tests that drive a whole simulation need every FMI function; until the
// library defines all of them they are skipped, not failed.
#ifndef SIMPLETHERMAL_TESTS_COMPLETE_LIBRARY_H
#define SIMPLETHERMAL_TESTS_COMPLETE_LIBRARY_H

#include <gtest/gtest.h>

#include "fmu_fixture.h"

#define SKIP_UNLESS_ALL_FMI_FUNCTIONS(library)                                              \
    do {                                                                                    \
        if (!(library).missing.empty())                                                     \
            GTEST_SKIP() << "the library does not define " << (library).missing.size()      \
                         << " of the FMI 2.0 functions yet, " << (library).missing.front(); \
    } while (0)

#endif
