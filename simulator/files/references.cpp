/*
 * Picks the reference results out of an FMU's archive entries by reading the manifest among them.
 * Each result the manifest names is checked to stay inside the reference folder, looked up under
 * its full entry name and copied out with its content.
 */
#include "simulator/files/references.h"

#include <algorithm>
#include <pugixml.hpp>

#include "simulator/model/failure.h"

namespace {

// A name inside the folder: relative, without "..", "." or empty steps, no backslash.
bool staysInside(const std::string& name) {
    if (name.empty() || name.find('\\') != std::string::npos) return false;
    // The bound includes the size so that a trailing slash is seen as an empty step: "a/" gives
    // "a", then "" at position 2, and is refused. "a/b" moves begin to 4 and ends the loop. A
    // leading slash fails on its empty first step.
    for (size_t begin = 0; begin <= name.size();) {
        const size_t end = std::min(name.find('/', begin), name.size());
        const std::string step = name.substr(begin, end - begin);
        if (step.empty() || step == "." || step == "..") return false;
        begin = end + 1;
    }
    return true;
}

}  // namespace

std::vector<ReferenceFile> referenceFiles(const std::map<std::string, std::string>& entries) {
    const std::string folder = kReferenceFolder;
    if (entries.empty()) throw UsageError("the FMU carries no reference results: it has no " + folder);
    const std::string manifestName = folder + "fmi-ls-manifest.xml";
    const auto manifest = entries.find(manifestName);
    if (manifest == entries.end())
        throw UsageError("the FMU carries no reference results: " + folder + " has no fmi-ls-manifest.xml");
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_buffer(manifest->second.data(), manifest->second.size());
    if (!parsed)
        throw Failure(manifestName + ": cannot be read at byte " + std::to_string(parsed.offset) + ": " +
                      parsed.description());
    const pugi::xml_node root = document.document_element();
    if (std::string(root.name()) != "fmiReferences")
        throw Failure(manifestName + ": the root element is <" + root.name() + ">, not <fmiReferences>");
    std::vector<ReferenceFile> files;
    for (const pugi::xml_node& related : root.children("Related")) {
        // pugixml gives an empty string for a missing attribute: an element without a role is
        // skipped, while a result without a source fails in staysInside.
        if (std::string(related.attribute("role").value()) != "result") continue;
        const std::string source = related.attribute("source").value();
        if (!staysInside(source))
            throw Failure(manifestName + " names '" + source + "' as a result, which is no file inside " + folder);
        const auto file = entries.find(folder + source);
        if (file == entries.end())
            throw Failure(manifestName + " names " + source + ", which the FMU does not hold (no " + folder + source +
                          ")");
        // Manifest order is kept, and a file named twice is listed twice.
        files.push_back({file->first, file->second});
    }
    if (files.empty()) throw UsageError("the FMU carries no reference results: " + manifestName + " names no result");
    return files;
}
