// Reading SSP's XML by namespace URI, never by prefix, with the line of
// every element for messages.
#ifndef FMU_SIMULATOR_SYSTEM_XML_H
#define FMU_SIMULATOR_SYSTEM_XML_H

#include <pugixml.hpp>
#include <string>
#include <vector>

namespace ssp {

// The namespaces SSP 1.0 and 2.0 share.
enum class Ns { Other, Ssd, Ssc, Ssv, Ssm, Ssb };

// One parsed file: the document, its name for messages and the offsets of
// its line starts.
class XmlFile {
public:
    // Parses text; throws Failure "NAME: not well-formed XML ..." or, for a
    // prefix that no xmlns declares, "NAME:LINE: ...".
    XmlFile(const std::string& text, std::string name);
    XmlFile(const XmlFile&) = delete;
    XmlFile& operator=(const XmlFile&) = delete;

    const std::string& name() const { return name_; }
    pugi::xml_node root() const { return document_.document_element(); }
    // "NAME:LINE" of the node.
    std::string where(const pugi::xml_node& node) const;
    unsigned line(const pugi::xml_node& node) const;

    // The namespace of an element, and its name without the prefix.
    Ns ns(const pugi::xml_node& node) const;
    std::string uri(const pugi::xml_node& node) const;
    static std::string localName(const pugi::xml_node& node);

    // Whether node is the element ns:local. An element that SSP puts in the
    // ssc namespace but the file writes in ssd (a slip of some writers) also
    // matches, with a warning into `warnings`.
    bool is(const pugi::xml_node& node, Ns ns, const char* local) const;
    // The child elements ns:local, in order.
    std::vector<pugi::xml_node> children(const pugi::xml_node& node, Ns ns, const char* local) const;
    // The first such child, or a null node.
    pugi::xml_node child(const pugi::xml_node& node, Ns ns, const char* local) const;

    mutable std::vector<std::string> warnings;

private:
    pugi::xml_document document_;
    std::string name_;
    std::vector<size_t> lineStarts_;
};

// SSP's namespace URIs.
const char* namespaceUri(Ns ns);

}  // namespace ssp

#endif
