// The variables' part of both faces' FMU states. Fields after the reals need
// not be aligned, so every field moves through memcpy.
#include "core/snapshot.h"

void writeVariables(const Component* comp, unsigned char* to) {
    const size_t realBytes = 8 * static_cast<size_t>(comp->nReals);
    const size_t integerBytes = 4 * static_cast<size_t>(comp->nIntegers);
    const size_t booleanBytes = 4 * static_cast<size_t>(comp->nBooleans);
    if (realBytes > 0) memcpy(to, comp->reals, realBytes);
    if (integerBytes > 0) memcpy(to + realBytes, comp->integers, integerBytes);
    if (booleanBytes > 0) memcpy(to + realBytes + integerBytes, comp->booleans, booleanBytes);
}

void readVariables(Component* comp, const unsigned char* from) {
    const size_t realBytes = 8 * static_cast<size_t>(comp->nReals);
    const size_t integerBytes = 4 * static_cast<size_t>(comp->nIntegers);
    const size_t booleanBytes = 4 * static_cast<size_t>(comp->nBooleans);
    if (realBytes > 0) memcpy(comp->reals, from, realBytes);
    if (integerBytes > 0) memcpy(comp->integers, from + realBytes, integerBytes);
    if (booleanBytes > 0) memcpy(comp->booleans, from + realBytes + integerBytes, booleanBytes);
}
