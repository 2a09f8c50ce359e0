// FMU state snapshots. A snapshot is one block whose bytes are already its
// serialized form, in host byte order and without padding:
//   0        int64  stored length L (the whole snapshot, these 8 bytes and the signature included)
//   8        double reals[nReals]
//   ...      int32  integers[nIntegers]
//   ...      int32  booleans[nBooleans]
//   L - 8    int64  signature
// A block may be larger than L; every call goes by the stored length. Fields
// after the reals need not be aligned, so every field moves through memcpy.
#include <stdint.h>
#include <string.h>

#include "core/guard.h"
#include "core/snapshot.h"
#include "fmi2/states.h"

namespace {

constexpr int64_t kSignature = 0x49960734;
// The length field and the signature: the smallest snapshot there can be.
constexpr int64_t kMinLength = 16;

inline int64_t expectedLength(const Component* comp) { return variableBytes(comp) + kMinLength; }

// An FMI 3.0 state is refused by name before its bytes are read as 2.0's.
int refuseState3(Component* comp, const char* name, const void* bytes) {
    if (!hasState3Tag(bytes)) return 0;
    FMU_LOG(comp, kStatusError, kLogError,
            "%s: The given FMUState is an FMI 3.0 FMU state, which this FMI 2.0 FMU cannot take.", name);
    return 1;
}

// The caller has made sure the first eight bytes exist.
inline int64_t storedLength(const void* bytes) {
    int64_t length;
    memcpy(&length, bytes, sizeof length);
    return length;
}

// Only for a length of at least kMinLength that lies within the bytes.
inline bool hasSignature(const void* bytes, int64_t length) {
    int64_t signature;
    memcpy(&signature, static_cast<const unsigned char*>(bytes) + (length - 8), sizeof signature);
    return signature == kSignature;
}

}  // namespace

// A NULL pointer argument fails the pointer check instead of being followed.
extern "C" fmi2Status fmi2GetFMUstate(fmi2Component c, fmi2FMUstate* FMUstate) {
    auto* comp = static_cast<Component*>(c);
    if (CheckState(comp, "fmi2GetFMUstate", allowed::kFMUstate)) return fmi2Error;
    if (CheckPointer(comp, "fmi2GetFMUstate", "FMUstate", FMUstate)) return fmi2Error;
    FMU_LOG_IF(comp, kLogFmiCall, kStatusOK, "fmi2GetFMUstate: in");
    const int64_t length = expectedLength(comp);
    FMU_LOG_IF(comp, kLogFmiCall, kStatusOK, "fmi2GetFMUstate: neededLength=%d", static_cast<int>(length));
    if (*FMUstate != nullptr && storedLength(*FMUstate) < length) {
        comp->alloc.release(*FMUstate);
        *FMUstate = nullptr;
    }
    if (*FMUstate == nullptr) {
        *FMUstate = comp->alloc.allocate(1, static_cast<size_t>(length));
        if (*FMUstate == nullptr) return fmi2Error;
    }
    auto* bytes = static_cast<unsigned char*>(*FMUstate);
    memcpy(bytes, &length, sizeof length);
    writeVariables(comp, bytes + 8);
    memcpy(bytes + (length - 8), &kSignature, sizeof kSignature);
    FMU_LOG_IF(comp, kLogFmiCall, kStatusOK, "fmi2GetFMUstate: out");
    return fmi2OK;
}

extern "C" fmi2Status fmi2SetFMUstate(fmi2Component c, fmi2FMUstate FMUstate) {
    auto* comp = static_cast<Component*>(c);
    if (CheckState(comp, "fmi2SetFMUstate", allowed::kFMUstate)) return fmi2Error;
    if (CheckPointer(comp, "fmi2SetFMUstate", "FMUstate", FMUstate)) return fmi2Error;
    FMU_LOG_IF(comp, kLogFmiCall, kStatusOK, "fmi2SetFMUstate: in  %p", FMUstate);
    if (refuseState3(comp, "fmi2SetFMUstate", FMUstate)) return fmi2Error;
    const int64_t length = expectedLength(comp);
    const int64_t stored = storedLength(FMUstate);
    FMU_LOG_IF(comp, kLogFmiCall, kStatusOK, "fmi2SetFMUstate: length=%d  expectedLenght=%d", static_cast<int>(stored),
               static_cast<int>(length));
    // The expected length is never below kMinLength, so a shorter stored one
    // fails here, before the signature is looked for.
    if (stored != length) {
        FMU_LOG(comp, kStatusError, kLogFmiCall,
                "fmi2SetFMUstate: The given FMUState data length is not compatible with the FMU.");
        return fmi2Error;
    }
    if (!hasSignature(FMUstate, stored)) {
        FMU_LOG(comp, kStatusError, kLogFmiCall,
                "fmi2SetFMUstate: The given FMUState does not have the same signature, data may be corrupted.");
        return fmi2Error;
    }
    readVariables(comp, static_cast<const unsigned char*>(FMUstate) + 8);
    // The model's block values are not in the snapshot: evaluate them again from
    // the restored variables before anything is read.
    comp->isDirtyValues = 1;
    FMU_LOG_IF(comp, kLogFmiCall, kStatusOK, "fmi2SetFMUstate: out");
    return fmi2OK;
}

extern "C" fmi2Status fmi2FreeFMUstate(fmi2Component c, fmi2FMUstate* FMUstate) {
    auto* comp = static_cast<Component*>(c);
    if (CheckState(comp, "fmi2FreeFMUstate", allowed::kFMUstate)) return fmi2Error;
    if (CheckPointer(comp, "fmi2FreeFMUstate", "FMUstate", FMUstate)) return fmi2Error;
    if (*FMUstate != nullptr) comp->alloc.release(*FMUstate);
    *FMUstate = nullptr;
    return fmi2OK;
}

extern "C" fmi2Status fmi2SerializedFMUstateSize(fmi2Component c, fmi2FMUstate FMUstate, size_t* size) {
    auto* comp = static_cast<Component*>(c);
    if (CheckState(comp, "fmi2SerializedFMUstateSize", allowed::kFMUstate)) return fmi2Error;
    if (CheckPointer(comp, "fmi2SerializedFMUstateSize", "FMUstate", FMUstate) ||
        CheckPointer(comp, "fmi2SerializedFMUstateSize", "size", size))
        return fmi2Error;
    if (refuseState3(comp, "fmi2SerializedFMUstateSize", FMUstate)) return fmi2Error;
    const int64_t stored = storedLength(FMUstate);
    if (stored < kMinLength) {
        FMU_LOG(comp, kStatusError, kLogError,
                "fmi2SerializedFMUstateSize: The given FMUState length is smaller than the smallest FMUState.");
        return fmi2Error;
    }
    if (!hasSignature(FMUstate, stored)) {
        FMU_LOG(comp, kStatusError, kLogFmiCall,
                "fmi2SerializedFMUstateSize: The given FMUState does not have the same signature, data may be "
                "corrupted.");
        return fmi2Error;
    }
    *size = static_cast<size_t>(stored);
    return fmi2OK;
}

extern "C" fmi2Status fmi2SerializeFMUstate(fmi2Component c, fmi2FMUstate FMUstate, fmi2Byte serializedState[],
                                            size_t size) {
    auto* comp = static_cast<Component*>(c);
    if (CheckState(comp, "fmi2SerializeFMUstate", allowed::kFMUstate)) return fmi2Error;
    if (CheckPointer(comp, "fmi2SerializeFMUstate", "FMUstate", FMUstate) ||
        CheckPointer(comp, "fmi2SerializeFMUstate", "serializedState", serializedState))
        return fmi2Error;
    if (refuseState3(comp, "fmi2SerializeFMUstate", FMUstate)) return fmi2Error;
    const int64_t stored = storedLength(FMUstate);
    if (stored < kMinLength) {
        FMU_LOG(comp, kStatusError, kLogError,
                "fmi2SerializedFMUstate: The given FMUState length is smaller than the smallest FMUState.");
        return fmi2Error;
    }
    if (!hasSignature(FMUstate, stored)) {
        FMU_LOG(comp, kStatusError, kLogFmiCall,
                "fmi2SerializedFMUstate: The given FMUState does not have the same signature, data may be corrupted.");
        return fmi2Error;
    }
    if (static_cast<uint64_t>(stored) > size) {
        FMU_LOG(comp, kStatusError, kLogError,
                "fmi2SerializedFMUstate: the  FMUState size is larger than the given size.");
        return fmi2Error;
    }
    memcpy(serializedState, FMUstate, static_cast<size_t>(stored));
    return fmi2OK;
}

extern "C" fmi2Status fmi2DeSerializeFMUstate(fmi2Component c, const fmi2Byte serializedState[], size_t size,
                                              fmi2FMUstate* FMUstate) {
    auto* comp = static_cast<Component*>(c);
    if (CheckState(comp, "fmi2DeSerializeFMUstate", allowed::kFMUstate)) return fmi2Error;
    if (CheckPointer(comp, "fmi2DeSerializeFMUstate", "FMUstate", FMUstate)) return fmi2Error;
    // The bytes are the host's: nothing is read that `size` does not cover.
    if (size < static_cast<size_t>(kMinLength)) {
        FMU_LOG(comp, kStatusError, kLogError,
                "fmi2DeSerializeFMUstate: the given size is smaller than the smallest FMUState.");
        return fmi2Error;
    }
    if (CheckPointer(comp, "fmi2DeSerializeFMUstate", "serializedState", serializedState)) return fmi2Error;
    if (refuseState3(comp, "fmi2DeSerializeFMUstate", serializedState)) return fmi2Error;
    const int64_t stored = storedLength(serializedState);
    if (stored > 0 && static_cast<uint64_t>(stored) > size) {
        FMU_LOG(comp, kStatusError, kLogError,
                "fmi2DeSerializeFMUstate: the length of data to be deserialized is larger with the given size.");
        return fmi2Error;
    }
    if (stored < kMinLength) {
        FMU_LOG(comp, kStatusError, kLogError,
                "fmi2DeSerializeFMUstate: the length of data to be deserialized is smaller than the smallest "
                "FMUState.");
        return fmi2Error;
    }
    if (!hasSignature(serializedState, stored)) {
        FMU_LOG(comp, kStatusError, kLogFmiCall,
                "fmi2DeSerializeFMUstate: The data to be deserialized does not have the expected signature, data may "
                "be corrupted.");
        return fmi2Error;
    }
    *FMUstate = comp->alloc.allocate(1, size);
    if (*FMUstate == nullptr) return fmi2Error;
    memcpy(*FMUstate, serializedState, static_cast<size_t>(stored));
    return fmi2OK;
}
