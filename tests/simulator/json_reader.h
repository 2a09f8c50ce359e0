// A strict reader of JSON text for the tests: it refuses what RFC 8259 does
// not allow (raw control characters, bad escapes, loose numbers, trailing text),
// so that a test that reads the simulator's JSON also proves it well-formed.
#ifndef FMU_TESTS_SIMULATOR_JSON_READER_H
#define FMU_TESTS_SIMULATOR_JSON_READER_H

#include <string>
#include <vector>

struct Json {
    enum class Type { Null, Boolean, Number, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    double number = 0;
    std::string string;
    std::vector<Json> items;        // of an array
    std::vector<std::string> keys;  // of an object, in order,
    std::vector<Json> members;      // with their values

    bool isNull() const { return type == Type::Null; }
    bool has(const std::string& key) const;
    // Throw std::runtime_error for a missing key or index.
    const Json& operator[](const std::string& key) const;
    const Json& operator[](size_t index) const;
};

// Throws std::runtime_error with the offset of the first fault.
Json parseJson(const std::string& text);

#endif
