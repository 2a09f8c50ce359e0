/*
 * Turns an absolute path into a file URI in one pass over its bytes, percent-encoding those that
 * may not stand as they are.
 */
#include "simulator/files/file_uri.h"

#include "simulator/model/failure.h"

std::string fileUriFromPath(const std::string& absolutePath) {
    if (absolutePath.empty() || absolutePath[0] != '/') throw Failure("not an absolute path: " + absolutePath);
    static const char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    // Unsigned, so that ch >> 4 stays within 0 to 15: byte 0xC3 becomes %C3.
    for (unsigned char ch : absolutePath) {
        const bool unreserved = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
                                ch == '-' || ch == '.' || ch == '_' || ch == '~' || ch == '/';
        if (unreserved) {
            uri += static_cast<char>(ch);
        } else {
            uri += '%';
            uri += kHex[ch >> 4];
            uri += kHex[ch & 0xF];
        }
    }
    return uri;
}
