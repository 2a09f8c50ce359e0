// Comparing a run with stored results in the cross-check layout: "time" first,
// then one column per variable, by name.
#ifndef FMU_SIMULATOR_COMPARE_H
#define FMU_SIMULATOR_COMPARE_H

#include <string>
#include <vector>

#include "simulator/files/input.h"
#include "simulator/files/results.h"
#include "simulator/model/model_description.h"

// A value is within the tolerance where |ours - reference| <= absolute + relative * |reference|.
struct Tolerance {
    double relative = 1e-6;
    double absolute = 1e-9;
};

// "REL" or "REL,ABS", neither negative; throws UsageError.
Tolerance parseTolerance(const std::string& text);

// Reads a reference file, its cells as results may hold them (nan, inf,
// True/False), the text columns' kept as text; throws Failure when it cannot
// be read or its first column is not "time". A name ending in .mat is read as
// MATLAB v4 results of Modelica tools (matResultsAsCsv).
InputTable readReference(const std::string& path, const InputTable::TextColumns& textColumns = {});
// The same from the file's text; source names it in messages.
InputTable parseReference(const std::string& text, const std::string& source,
                          const InputTable::TextColumns& textColumns = {});

// The model variables the reference names, to be recorded; throws Failure
// naming the file for a name the model lacks or a variable no CSV cell holds.
std::vector<const ScalarVariable*> referenceVariables(const ModelDescription& model, const InputTable& reference,
                                                      const std::string& source);

// The outcome for one variable over all reference points.
struct Deviation {
    std::string name;
    size_t points = 0;
    size_t outside = 0;  // points beyond the tolerance
    // The point shown: the one farthest beyond the tolerance when there is
    // one, else the one with the largest deviation.
    double time = 0;
    double ours = 0;
    double reference = 0;
    double deviation = 0;  // |ours - reference|, infinite where ours is not finite
    double allowed = 0;
    // A value a double does not hold is shown as its text (a String's, a
    // 64-bit integer's digits); an array's shown value is its element number `element` (from 1).
    std::string oursText, referenceText;
    size_t element = 0;

    bool within() const { return outside == 0; }
};

// Compares each reference variable at the reference's times, ours linearly
// interpolated between our rows, never across an event (rows at one time).
// At a time both give twice (an event), the first reference row meets our
// first row there and the last our last. A reference event also meets ours
// when their times differ by at most tolerance.relative times the length of
// our run (and a few roundings), the events meeting in their order; a
// reference row between the two event times then meets our row on its side
// of the reference's event. A NaN in the reference is met
// only by a NaN, an infinity only by the same infinity. ours must hold every
// reference variable; a reference time outside our run is a Failure naming source.
// A column that is not one Number (ours.types) is compared value by value
// exactly as its type holds it: integers to the last digit, a String or a
// Binary equal or not (no tolerance); only floats are interpolated, every
// other value is that of our row at or before the reference's time.
std::vector<Deviation> compareResults(const Results& ours, const InputTable& reference, const Tolerance& tolerance,
                                      const std::string& source);

// One line per variable, then the verdict.
std::string formatComparison(const std::vector<Deviation>& deviations, const Tolerance& tolerance,
                             const std::string& source);

#endif
