// Another library's URI functions under our exported names but with other
// signatures, as a host process may already have loaded. Each call is counted;
// an FMU library that bound to them would be counted here.
extern "C" {
__attribute__((visibility("default"))) int standinCalls = 0;

__attribute__((visibility("default"))) int xmlParseURI(int) {
    ++standinCalls;
    return 0;
}
__attribute__((visibility("default"))) void xmlFreeURI(long) { ++standinCalls; }
__attribute__((visibility("default"))) double xmlURIUnescapeString(double) {
    ++standinCalls;
    return 0.0;
}
}
