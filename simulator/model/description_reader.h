// What the two versions' model description readers share: the checks of
// attributes, the limits, and the entry points of each reader.
#ifndef FMU_SIMULATOR_DESCRIPTION_READER_H
#define FMU_SIMULATOR_DESCRIPTION_READER_H

#include <cstdint>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "simulator/model/model_description.h"

class DescriptionReader {
public:
    explicit DescriptionReader(std::string source) : source_(std::move(source)) {}

    // Throws Failure: "SOURCE: what".
    [[noreturn]] void fail(const std::string& what) const;

    // A finite number, or nothing when the attribute is absent.
    std::optional<double> optionalReal(const pugi::xml_node& node, const char* attribute) const;
    // An unsigned decimal number no larger than max; owner names the element in the message.
    uint64_t unsignedValue(const pugi::xml_node& node, const char* attribute, const std::string& owner,
                           uint64_t max = 0xFFFFFFFFu) const;
    // The interface element's modelIdentifier, checked to be a name of
    // letters, digits and underscores.
    std::string modelIdentifier(const pugi::xml_node& node) const;
    // The unsigned numbers of a ModelStructure dependencies list, or nothing
    // when the attribute is absent; owner names the element in the message.
    std::optional<std::vector<uint64_t>> numberList(const pugi::xml_node& node, const char* attribute,
                                                    const std::string& owner) const;

private:
    std::string source_;
};

// Each version's reader fills model from the root element, whose fmiVersion
// the caller has read.
void readFmi2Description(const pugi::xml_node& root, const DescriptionReader& reader, ModelDescription& model);
void readFmi3Description(const pugi::xml_node& root, const DescriptionReader& reader, ModelDescription& model);

#endif
