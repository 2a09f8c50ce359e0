// Another library's functions and variables under the names an FMU library
// exports, with other signatures and values, as a host process may already
// have loaded. Each call is counted; an FMU library that bound to them would
// be counted here, or would change their values.
extern "C" {
__attribute__((visibility("default"))) int standinCalls = 0;
__attribute__((visibility("default"))) double sim_t = -1.0;
__attribute__((visibility("default"))) int cold_restart = -1;

__attribute__((visibility("default"))) int xmlParseURI(int) {
    ++standinCalls;
    return 0;
}
__attribute__((visibility("default"))) int xmlCreateURI(int) {
    ++standinCalls;
    return 0;
}
__attribute__((visibility("default"))) void xmlFreeURI(long) { ++standinCalls; }
__attribute__((visibility("default"))) double xmlURIUnescapeString(double) {
    ++standinCalls;
    return 0.0;
}
__attribute__((visibility("default"))) int strndup_local(int) {
    ++standinCalls;
    return 0;
}
__attribute__((visibility("default"))) void GetDerivatives(long) { ++standinCalls; }
}
