/*
 * Parses a text with pugixml and answers questions about its elements by resolved namespace. The
 * constructor records where the lines start, parses, then walks the tree once to check prefixes
 * and depth, so the queries can count on both. Those resolve an element's prefix by climbing its
 * ancestors, and child and children rest on is for each match. The queries are const, yet is may
 * append to the shared warnings.
 */
#include "simulator/system/xml.h"

#include <algorithm>
#include <cstring>

#include "simulator/model/failure.h"

namespace ssp {

namespace {

// Indexed by the value of Ns, so the order must stay that of the enum; ns() and is() rely on the
// positions too.
const char* const kUris[] = {"",
                             "http://ssp-standard.org/SSP1/SystemStructureDescription",
                             "http://ssp-standard.org/SSP1/SystemStructureCommon",
                             "http://ssp-standard.org/SSP1/SystemStructureParameterValues",
                             "http://ssp-standard.org/SSP1/SystemStructureParameterMapping",
                             "http://ssp-standard.org/SSP1/SystemStructureSignalDictionary"};

// The deepest element nesting read; deeper files are refused, not walked.
constexpr size_t kMaxDepth = 256;

std::string prefixOf(const char* qualified) {
    const char* colon = std::strchr(qualified, ':');
    return colon == nullptr ? std::string() : std::string(qualified, colon);
}

// The namespace URI bound to prefix ("" the default) at node, or null when none.
const char* lookup(pugi::xml_node node, const std::string& prefix) {
    // The climb starts at the node itself, so the innermost declaration wins, and it ends at the
    // document node, which is not an element. The returned pointer belongs to the document.
    const std::string attribute = prefix.empty() ? "xmlns" : "xmlns:" + prefix;
    for (; node && node.type() == pugi::node_element; node = node.parent())
        if (const pugi::xml_attribute a = node.attribute(attribute.c_str())) return a.value();
    return nullptr;
}

}  // namespace

const char* namespaceUri(Ns ns) { return kUris[static_cast<int>(ns)]; }

XmlFile::XmlFile(const std::string& text, std::string name) : name_(std::move(name)) {
    lineStarts_.push_back(0);
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n') lineStarts_.push_back(i + 1);
    const pugi::xml_parse_result parsed = document_.load_buffer(text.data(), text.size());
    if (!parsed) {
        // Counts the line starts at or before the offset, which is the line number from 1: with
        // starts 0, 10 and 25, offset 12 gives 2, and so does offset 10.
        const auto line =
            std::upper_bound(lineStarts_.begin(), lineStarts_.end(), size_t(parsed.offset)) - lineStarts_.begin();
        throw Failure(name_ + ":" + std::to_string(line) + ": not well-formed XML: " + parsed.description());
    }
    if (!root()) throw Failure(name_ + ": no root element");
    // Every prefix must be declared (some old writers left them undeclared),
    // and the nesting stays within reach of the readers' recursion.
    std::vector<std::pair<pugi::xml_node, size_t>> stack{{root(), 1}};
    // An explicit stack keeps a deeply nested file from exhausting the call stack before the depth
    // check refuses it. The last child is taken first, so the failure reported need not be the
    // first in the file.
    while (!stack.empty()) {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        // The root has depth 1, so 256 levels pass and the 257th fails. Checking this first also
        // bounds the climb in lookup.
        if (depth > kMaxDepth)
            throw Failure(where(node) + ": elements nested deeper than " + std::to_string(kMaxDepth));
        const std::string prefix = prefixOf(node.name());
        // Only element names are checked. One without a prefix may lack a namespace; uri() then
        // returns an empty string.
        if (!prefix.empty() && lookup(node, prefix) == nullptr)
            throw Failure(where(node) + ": <" + node.name() + "> uses the prefix " + prefix +
                          ", which no xmlns:" + prefix + " declares");
        for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
            if (child.type() == pugi::node_element) stack.emplace_back(child, depth + 1);
    }
}

unsigned XmlFile::line(const pugi::xml_node& node) const {
    const ptrdiff_t offset = node.offset_debug();
    if (offset < 0) return 0;
    return static_cast<unsigned>(std::upper_bound(lineStarts_.begin(), lineStarts_.end(), static_cast<size_t>(offset)) -
                                 lineStarts_.begin());
}

std::string XmlFile::where(const pugi::xml_node& node) const { return name_ + ":" + std::to_string(line(node)); }

std::string XmlFile::uri(const pugi::xml_node& node) const {
    const char* bound = lookup(node, prefixOf(node.name()));
    return bound == nullptr ? std::string() : std::string(bound);
}

Ns XmlFile::ns(const pugi::xml_node& node) const {
    const std::string u = uri(node);
    for (int i = 1; i <= 5; ++i)
        if (u == kUris[i]) return static_cast<Ns>(i);
    return Ns::Other;
}

std::string XmlFile::localName(const pugi::xml_node& node) {
    const char* name = node.name();
    const char* colon = std::strchr(name, ':');
    return colon == nullptr ? std::string(name) : std::string(colon + 1);
}

bool XmlFile::is(const pugi::xml_node& node, Ns wanted, const char* local) const {
    // Type and name are compared first because finding the namespace means climbing the ancestors.
    if (node.type() != pugi::node_element || localName(node) != local) return false;
    const Ns actual = ns(node);
    if (actual == wanted) return true;
    // The exception goes one way: an ssc element does not match when ssd is wanted. Each accepted
    // query adds a warning, so asking twice about a node records it twice.
    if (wanted == Ns::Ssc && actual == Ns::Ssd) {
        warnings.push_back(where(node) + ": <" + node.name() + "> belongs to the namespace " + kUris[2] +
                           "; read as ssc:" + local);
        return true;
    }
    return false;
}

std::vector<pugi::xml_node> XmlFile::children(const pugi::xml_node& node, Ns wanted, const char* local) const {
    std::vector<pugi::xml_node> found;
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
        if (is(child, wanted, local)) found.push_back(child);
    return found;
}

pugi::xml_node XmlFile::child(const pugi::xml_node& node, Ns wanted, const char* local) const {
    // Stops at the first match, so later siblings are not tested and add no warnings, unlike in
    // children.
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
        if (is(child, wanted, local)) return child;
    return {};
}

}  // namespace ssp
