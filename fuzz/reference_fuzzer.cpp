// Arbitrary bytes as a --compare reference, through the reader's public
// functions: a reference with "time" first, or a Failure naming the file. A
// run that recorded exactly the reference's rows is within a tolerance of 0.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "reader_fuzzing.h"
#include "simulator/files/compare.h"
#include "simulator/model/failure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = scratchFolder() + "/reference.csv";
    writeBytes(path, std::string(reinterpret_cast<const char*>(data), size));
    InputTable reference;
    try {
        reference = readReference(path);
    } catch (const Failure& e) {
        check(std::string(e.what()).find(path) != std::string::npos, "an error that does not name the file");
        return 0;
    }
    check(reference.timeName() == "time", "a reference whose first column is not time");

    Results ours;
    ours.names = reference.names();
    bool finite = true;
    for (size_t row = 0; row < reference.rows(); ++row) {
        std::vector<double> values{reference.time(row)};
        for (size_t column = 0; column < reference.names().size(); ++column) {
            values.push_back(reference.value(row, column));
            finite = finite && std::isfinite(values.back());
        }
        ours.rows.push_back(std::move(values));
    }
    const Tolerance exact{0, 0};
    const std::vector<Deviation> deviations = compareResults(ours, reference, exact, path);
    check(deviations.size() == reference.names().size(), "a variable left out of the comparison");
    for (const Deviation& deviation : deviations) {
        check(deviation.points == reference.rows(), "a point left out of the comparison");
        check(!finite || deviation.within(), "the reference's own rows outside a tolerance of 0");
    }
    formatComparison(deviations, exact, path);
    return 0;
}
