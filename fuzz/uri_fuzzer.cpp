// Arbitrary bytes as a resource location, through the URI parser and the
// conversion into a path. Besides the sanitizers' checks: every block is given
// back, a failed allocation never changes whether the text parses, the raw
// query decodes to the query, and the path fits the resourcePath buffer.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "uri/resource_dir.h"
#include "uri/uri.h"

namespace {

// A counting allocator over calloc that can refuse one request.
long liveBlocks = 0;
long requestIndex = 0;
long failAt = -1;

void* allocate(size_t count, size_t size) {
    if (requestIndex++ == failAt) return nullptr;
    void* block = calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
    if (block != nullptr) ++liveBlocks;
    return block;
}

void release(void* block) {
    if (block == nullptr) return;
    --liveBlocks;
    free(block);
}

void check(bool condition) {
    if (!condition) abort();
}

void run(const char* text, long fail) {
    const size_t length = strlen(text);
    const bool valid = xmlParse3986URIReference(nullptr, text, allocate, release) == 0;

    requestIndex = 0;
    failAt = fail;
    UriRecord* uri = xmlParseURI(text, allocate, release);
    check((uri != nullptr) == valid || (fail == 0 && uri == nullptr));
    if (uri != nullptr) {
        check(uri->port >= -1);
        check(uri->flags == 0 && uri->opaque == nullptr && uri->authority == nullptr);
        if (uri->path != nullptr) check(strlen(uri->path) <= length);
        if (fail < 0 && uri->rawQuery != nullptr) {
            check(uri->query != nullptr);
            char* decoded = xmlURIUnescapeString(uri->rawQuery, 0, nullptr, allocate, release);
            check(decoded != nullptr && strcmp(decoded, uri->query) == 0);
            release(decoded);
        }
    }
    xmlFreeURI(uri, release);
    check(liveBlocks == 0);

    // Exactly the size fmi2Instantiate gives resourcePath.
    requestIndex = 0;
    char* target = static_cast<char*>(calloc(length + 1, 1));
    const int32_t status = fileURI_to_filepath_URI(text, target, allocate, release);
    check(liveBlocks == 0);
    if (status == 0) check(strlen(target) <= length);
    free(target);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char* text = static_cast<char*>(malloc(size + 1));
    if (size > 0) memcpy(text, data, size);
    text[size] = '\0';
    run(text, -1);
    // The first byte also picks one allocation to refuse.
    if (size > 0) run(text, data[0] % 8);
    free(text);
    return 0;
}
