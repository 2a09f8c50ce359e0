/*
 * Turns JSON text into a tree of Json values by recursive descent, and looks up keys and items in
 * that tree. parseJson() runs one Reader over the text: document() reads a single value and then
 * accepts nothing but white space. parse() chooses by the first character and calls itself for the
 * contents of arrays and objects. The methods share one cursor, at_, which each moves past what it
 * has consumed, so the order of calls is the order of the text. A fault ends the whole read
 * through fail(), which throws, so no partial tree is returned.
 */
#include "json_reader.h"

#include <cstdlib>
#include <stdexcept>

namespace {

class Reader {
public:
    explicit Reader(const std::string& text) : text_(text) {}

    Json document() {
        Json value = parse();
        skipSpace();
        if (at_ != text_.size()) fail("text after the value");
        return value;
    }

private:
    // The offset is the cursor's position in bytes. string() and hex4() step past a character
    // before judging it, so for them it points just behind the character refused.
    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error("JSON: " + what + " at offset " + std::to_string(at_));
    }

    // Lists the four blanks that JSON allows. std::isspace would also let form feed and vertical
    // tab through.
    void skipSpace() {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }

    // Consumes the whole word or nothing, so callers can try one word after another. compare()
    // stops at the end of the text, so a cut-off word such as "tru" is simply no match.
    bool take(const std::string& word) {
        if (text_.compare(at_, word.size(), word) != 0) return false;
        at_ += word.size();
        return true;
    }

    Json parse() {
        skipSpace();
        if (at_ >= text_.size()) fail("no value");
        Json value;
        const char ch = text_[at_];
        if (ch == '{') {
            value.type = Json::Type::Object;
            ++at_;
            skipSpace();
            // The empty object is handled before the loop because inside it a key must follow:
            // {"a":1,} is refused at the closing brace.
            if (take("}")) return value;
            while (true) {
                skipSpace();
                if (at_ >= text_.size() || text_[at_] != '"') fail("a key must be a string");
                std::string key = string();
                skipSpace();
                if (!take(":")) fail("':' expected");
                // keys and members grow together, so keys[i] belongs to members[i]. A repeated key
                // is stored twice, and a lookup then finds the first.
                value.keys.push_back(std::move(key));
                value.members.push_back(parse());
                skipSpace();
                if (take("}")) return value;
                if (!take(",")) fail("',' or '}' expected");
            }
        }
        if (ch == '[') {
            value.type = Json::Type::Array;
            ++at_;
            skipSpace();
            if (take("]")) return value;
            while (true) {
                // After a comma a value is required: in [1,] this call meets the bracket, falls
                // through to number() and fails.
                value.items.push_back(parse());
                skipSpace();
                if (take("]")) return value;
                if (!take(",")) fail("',' or ']' expected");
            }
        }
        if (ch == '"') {
            value.type = Json::Type::String;
            value.string = string();
            return value;
        }
        if (take("true")) {
            value.type = Json::Type::Boolean;
            value.boolean = true;
            return value;
        }
        if (take("false")) {
            value.type = Json::Type::Boolean;
            return value;
        }
        // A new Json already has type Null, so there is nothing to set.
        if (take("null")) return value;
        value.type = Json::Type::Number;
        value.number = number();
        return value;
    }

    bool digit() const { return at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9'; }

    // Walks the JSON grammar itself because strtod alone is too generous: it would also take "+1",
    // ".5", "inf" and hexadecimal.
    double number() {
        const size_t begin = at_;
        if (at_ < text_.size() && text_[at_] == '-') ++at_;
        if (!digit()) fail("not a value");
        // A leading zero stands alone. For "01" the number ends after the 0, and the 1 left over
        // is refused by the caller.
        if (text_[at_] == '0') {
            ++at_;
        } else {
            while (digit()) ++at_;
        }
        if (at_ < text_.size() && text_[at_] == '.') {
            ++at_;
            if (!digit()) fail("a digit must follow the point");
            while (digit()) ++at_;
        }
        if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
            ++at_;
            if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
            if (!digit()) fail("a digit must follow the exponent");
            while (digit()) ++at_;
        }
        // Only the characters matched above are converted. For "0x10" that is "0", where strtod on
        // the full text would read 16.
        return std::strtod(text_.substr(begin, at_ - begin).c_str(), nullptr);
    }

    unsigned hex4() {
        if (at_ + 4 > text_.size()) fail("short \\u escape");
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            const char ch = text_[at_++];
            // Each digit moves the earlier ones up by four bits: 00e9 runs through 0, 0, 0xE and
            // ends at 0xE9.
            value <<= 4;
            if (ch >= '0' && ch <= '9')
                value |= static_cast<unsigned>(ch - '0');
            else if (ch >= 'a' && ch <= 'f')
                value |= static_cast<unsigned>(ch - 'a' + 10);
            else if (ch >= 'A' && ch <= 'F')
                value |= static_cast<unsigned>(ch - 'A' + 10);
            else
                fail("bad \\u escape");
        }
        return value;
    }

    // Writes one code point as one to four bytes. U+20AC takes three: 0xE0 | 2, 0x80 | 2 and 0x80
    // | 0x2C, that is E2 82 AC. The caller must have sorted out surrogates, since they are not
    // checked here.
    static void appendUtf8(std::string& out, unsigned long code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    std::string string() {
        ++at_;  // the opening quote
        std::string out;
        while (true) {
            if (at_ >= text_.size()) fail("unterminated string");
            // Must be unsigned: where char is signed, bytes of UTF-8 text from 0x80 up would be
            // negative and be refused below as control characters.
            const unsigned char ch = static_cast<unsigned char>(text_[at_++]);
            if (ch == '"') return out;
            if (ch < 0x20) fail("raw control character in a string");
            if (ch != '\\') {
                out += static_cast<char>(ch);
                continue;
            }
            if (at_ >= text_.size()) fail("unterminated escape");
            const char escape = text_[at_++];
            switch (escape) {
                case '"':
                case '\\':
                case '/':
                    out += escape;
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    unsigned long code = hex4();
                    if (code >= 0xD800 && code <= 0xDBFF) {
                        if (!take("\\u")) fail("lone high surrogate");
                        const unsigned low = hex4();
                        if (low < 0xDC00 || low > 0xDFFF) fail("bad low surrogate");
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    } else if (code >= 0xDC00 && code <= 0xDFFF) {
                        fail("lone low surrogate");
                    }
                    appendUtf8(out, code);
                    break;
                }
                default:
                    fail("bad escape");
            }
        }
    }

    // A reference, not a copy: the text must outlive the Reader, as it does in parseJson().
    const std::string& text_;
    size_t at_ = 0;
};

}  // namespace

// For a value that is not an object the list of keys is empty, so the answer is false and not an
// exception.
bool Json::has(const std::string& key) const {
    for (const std::string& k : keys)
        if (k == key) return true;
    return false;
}

const Json& Json::operator[](const std::string& key) const {
    for (size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == key) return members[i];
    throw std::runtime_error("JSON object has no key " + key);
}

const Json& Json::operator[](size_t index) const {
    if (index >= items.size()) throw std::runtime_error("JSON array has no item " + std::to_string(index));
    return items[index];
}

Json parseJson(const std::string& text) { return Reader(text).document(); }
