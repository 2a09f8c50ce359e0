// Pieces of hand-made SSDs for the system tests: connections, inline
// parameter values and the reference Feedthrough FMU as a component.
#ifndef FMU_TESTS_SIMULATOR_SSD_TEXT_H
#define FMU_TESTS_SIMULATOR_SSD_TEXT_H

#include <cstdio>
#include <string>

// A connection; an empty element is the system's own connector.
inline std::string link(const std::string& fromElement, const std::string& from, const std::string& toElement,
                        const std::string& to) {
    std::string xml = "<ssd:Connection";
    if (!fromElement.empty()) xml += " startElement=\"" + fromElement + "\"";
    xml += " startConnector=\"" + from + "\"";
    if (!toElement.empty()) xml += " endElement=\"" + toElement + "\"";
    return xml + " endConnector=\"" + to + "\"/>";
}

// "a.y1", "b.u1": a connection between elements; a name without a dot is a root connector.
inline std::string connection(const std::string& from, const std::string& to) {
    const size_t a = from.find('.');
    const size_t b = to.find('.');
    return link(a == std::string::npos ? "" : from.substr(0, a), a == std::string::npos ? from : from.substr(a + 1),
                b == std::string::npos ? "" : to.substr(0, b), b == std::string::npos ? to : to.substr(b + 1));
}

inline std::string real(const std::string& name, double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    return "<ssv:Parameter name=\"" + name + "\"><ssv:Real value=\"" + text + "\"/></ssv:Parameter>";
}

// Inline parameter values of an element: ssv:Parameter elements.
inline std::string parameterBindings(const std::string& parameters) {
    return "<ssd:ParameterBindings><ssd:ParameterBinding><ssd:ParameterValues><ssv:ParameterSet version=\"1.0\" "
           "name=\"p\"><ssv:Parameters>" +
           parameters +
           "</ssv:Parameters></ssv:ParameterSet></ssd:ParameterValues></ssd:ParameterBinding>"
           "</ssd:ParameterBindings>";
}

// The reference Feedthrough FMU with an input and an output connector of
// every type the system tests pass on.
inline std::string feedthrough(const std::string& name, const std::string& source) {
    std::string xml = "<ssd:Component name=\"" + name + "\" source=\"" + source + "\"><ssd:Connectors>";
    for (const char* type : {"Float64_continuous", "Int32", "Boolean", "String", "Enumeration", "Float64_discrete"})
        xml += std::string("<ssd:Connector name=\"") + type + "_input\" kind=\"input\"/><ssd:Connector name=\"" + type +
               "_output\" kind=\"output\"/>";
    return xml + "</ssd:Connectors></ssd:Component>";
}

#endif
