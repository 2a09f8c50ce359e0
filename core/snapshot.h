// What both faces' FMU states hold of the variables, and the tag that begins
// an FMI 3.0 state, so that each face can tell the other's bytes from its own.
#ifndef FMU_FRAME_CORE_SNAPSHOT_H
#define FMU_FRAME_CORE_SNAPSHOT_H

#include <stdint.h>
#include <string.h>

#include "core/component.h"

FMU_HIDDEN_BEGIN

// The first eight bytes of an FMI 3.0 FMU state: "FMU3STAT" in memory order.
// An FMI 2.0 state begins with its length, which never reaches this value.
constexpr uint64_t kState3Tag = 0x5441545333554D46u;

// The bytes of the variables: reals (8 each), then integers and booleans (4
// each), in host byte order and without padding.
inline int64_t variableBytes(const Component* comp) {
    return 8 * static_cast<int64_t>(comp->nReals) + 4 * static_cast<int64_t>(comp->nIntegers) +
           4 * static_cast<int64_t>(comp->nBooleans);
}
void writeVariables(const Component* comp, unsigned char* to);
void readVariables(Component* comp, const unsigned char* from);

// Whether the (at least eight) bytes begin with the FMI 3.0 tag.
inline bool hasState3Tag(const void* bytes) {
    uint64_t tag;
    memcpy(&tag, bytes, sizeof tag);
    return tag == kState3Tag;
}

FMU_HIDDEN_END

#endif
