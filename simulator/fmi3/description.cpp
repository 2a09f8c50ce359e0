// The FMI 3.0 model description: filled in by the next step.
#include "description_reader.h"

void readFmi3Description(const pugi::xml_node&, const DescriptionReader& reader, ModelDescription&) {
    reader.fail("FMI 3.0 FMUs are not supported yet");
}
