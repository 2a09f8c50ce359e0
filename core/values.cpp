// The string store behind both faces' string setters.
#include "core/values.h"

#include <string.h>

FmuStatus storeString(Component* comp, const char* name, char** entry, const char* text, size_t index) {
    if (text == nullptr) {
        if (*entry != nullptr) comp->alloc.release(*entry);
        *entry = nullptr;
        FMU_LOG_IF(comp, kLogError, kStatusWarning, "%s: string argument value[%d] = NULL.", name,
                   static_cast<int>(index));
        return kStatusOK;
    }
    const size_t length = strlen(text);
    // The held text's length stands in for the buffer's capacity.
    if (*entry == nullptr || strlen(*entry) < length) {
        if (*entry != nullptr) comp->alloc.release(*entry);
        *entry = static_cast<char*>(comp->alloc.allocate(length + 1, 1));
        if (*entry == nullptr) {
            comp->state = comp->errorState;
            FMU_LOG(comp, kStatusError, kLogError, "%s: Out of memory.", name);
            return kStatusError;
        }
    }
    memmove(*entry, text, length + 1);  // the host may hand back our own text
    return kStatusOK;
}
