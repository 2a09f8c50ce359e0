// Reading a system from its files: an .ssp unpacked with the FMU archive's
// limits, or an .ssd with its files beside it; every source URI resolved
// against the file that names it and refused where it would leave the
// package (an absolute path, another scheme, ".." above the package root).
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "simulator/model/failure.h"
#include "simulator/system/system.h"

namespace ssp {

namespace {

// How deep components may reference other .ssd and .ssp files, and how many
// such files one system may read in all: a file that references itself twice
// would otherwise double the work at every level.
constexpr int kMaxReferenceDepth = 16;
// Counts every read, not distinct files, because the depth limit alone does not bound a tree that
// widens. In a chain of nine files where each names the next twice, the depth stays at 8 but the
// reads come to 1 + 2 + ... + 256 = 511.
constexpr int kMaxSystemFiles = 256;

// A folder that the files of one package lie in, and where inside it the
// referencing file lies.
struct Place {
    std::string root;     // on disk
    std::string display;  // the package as messages name it, with a trailing "/" (or "")
    std::string dir;      // of the referencing file, relative to root ("" or "a/b/")
};

struct Resolved {
    std::string path;     // on disk
    std::string display;  // for messages
    // Normalised: no ".", ".." or empty segments remain, so dirOf can cut it at the last slash.
    std::string inside;   // relative to the package root
    // What follows the first "#", not percent-decoded; empty both when there is no "#" and when
    // nothing follows it.
    std::string fragment;
};

// False for a folder and also when stat fails, so callers report all of these as a missing file.
bool regularFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// An empty file gives "": the stream insertion then sets text's failbit, but str() still returns
// the empty content.
std::string readText(const std::string& path, const std::string& display, const UnpackLimits& limits) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure(display + ": cannot be read");
    std::ostringstream text;
    text << in.rdbuf();
    if (text.str().size() > limits.maxBytes)
        throw Failure(display + ": larger than " + std::to_string(limits.maxBytes) + " bytes");
    return text.str();
}

// The value 0 to 15, or -1 for any other character, which resolve takes as a broken escape.
int hexDigit(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

// A relative reference resolved against place: its path inside the package.
// where and owner go into the messages.
Resolved resolve(const Place& place, const std::string& uri, const std::string& where, const std::string& owner) {
    // Always throws, so the code after each call runs only when that check passed.
    const auto refuse = [&](const std::string& why) -> Resolved {
        throw Failure(where + ": " + owner + ": source \"" + uri + "\" " + why);
    };
    // A scheme is a run of letters, digits, "+", "-" and "." that starts with a letter and ends at
    // ":". "http:x" is refused, while "a/b:c" passes because the scan stops at the slash.
    size_t schemeEnd = 0;
    while (schemeEnd < uri.size() && (std::isalnum(static_cast<unsigned char>(uri[schemeEnd])) ||
                                      uri[schemeEnd] == '+' || uri[schemeEnd] == '-' || uri[schemeEnd] == '.'))
        ++schemeEnd;
    if (schemeEnd > 0 && schemeEnd < uri.size() && uri[schemeEnd] == ':' &&
        std::isalpha(static_cast<unsigned char>(uri[0])))
        refuse("has a scheme; only references relative to the package are read");
    if (!uri.empty() && uri[0] == '/') refuse("is an absolute path; only references relative to the package are read");
    const size_t hash = uri.find('#');
    std::string path = uri.substr(0, hash);
    Resolved result;
    if (hash != std::string::npos) result.fragment = uri.substr(hash + 1);
    if (path.find('?') != std::string::npos) refuse("has a query, which names no file of the package");
    // Reached for an empty reference as well as for one that is only a fragment, such as "#x".
    if (path.empty()) refuse("refers to this same file, which is not supported");
    if (path.find('\\') != std::string::npos) refuse("holds a backslash; the separator is /");
    // Used as a stack: it starts with the folders of the referencing file, then each segment of
    // the reference pushes a name or pops one. From dir "a/b/", "../c.ssv" pops b and pushes
    // c.ssv, which gives "a/c.ssv".
    std::vector<std::string> segments;
    {
        std::string base = place.dir;
        size_t start = 0;
        while (start < base.size()) {
            const size_t slash = base.find('/', start);
            segments.push_back(base.substr(start, slash - start));
            start = slash == std::string::npos ? base.size() : slash + 1;
        }
    }
    // Runs up to and including path.size(), so that a trailing slash yields one last empty
    // segment, which is refused below as a folder.
    size_t start = 0;
    while (start <= path.size()) {
        const size_t slash = std::min(path.find('/', start), path.size());
        std::string raw = path.substr(start, slash - start);
        start = slash + 1;
        std::string segment;
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '%') {
                // Both digits must lie within this segment; an escape cut short by its end gives
                // -1 for at least one of them.
                const int high = i + 2 < raw.size() + 0 ? hexDigit(raw[i + 1]) : -1;
                const int low = i + 2 < raw.size() + 1 ? hexDigit(raw[i + 2]) : -1;
                if (high < 0 || low < 0) refuse("holds a % that is no %XX escape");
                segment += static_cast<char>(high * 16 + low);
                i += 2;
            } else {
                segment += raw[i];
            }
        }
        // Checked after decoding, since the split at slashes came before it: "%2F" becomes 2 * 16
        // + 15 = 47, a slash that would otherwise hide a second segment inside this one.
        if (segment.find('/') != std::string::npos || segment.find('\\') != std::string::npos ||
            segment.find('\0') != std::string::npos)
            refuse("escapes a separator or a NUL");
        const bool last = slash == path.size();
        // Compares the decoded text, so "%2e%2e" climbs just like "..". With no segment left to
        // pop, the reference would go above the package root.
        if (segment == "..") {
            if (segments.empty()) refuse("leaves the package");
            segments.pop_back();
        } else if (segment != "." && !(segment.empty() && !last)) {
            if (segment.empty()) refuse("names a folder");
            segments.push_back(segment);
        }
        if (last) break;
    }
    // Happens when everything cancels out, as with "." or "a/.." from a file at the root.
    if (segments.empty()) refuse("names the package's folder");
    for (size_t i = 0; i < segments.size(); ++i) result.inside += (i ? "/" : "") + segments[i];
    result.path = place.root + "/" + result.inside;
    result.display = place.display + result.inside;
    return result;
}

// Keeps the trailing slash, the form Place::dir expects: "a/b/x.ssd" gives "a/b/" and "x.ssd"
// gives "".
std::string dirOf(const std::string& inside) {
    const size_t slash = inside.rfind('/');
    return slash == std::string::npos ? "" : inside.substr(0, slash + 1);
}

// Reads one root file and, depth first, whatever it references. Warnings and unpacked folders of
// all levels gather in top, and the file count runs across all of them, so one Loader serves one
// root system. It holds references only: limits and top must outlive it.
class Loader {
public:
    Loader(const UnpackLimits& limits, SystemFile& top) : limits_(limits), top_(top) {}

    // The package's SSD: SystemStructure.ssd, or the variant named.
    std::shared_ptr<SystemFile> package(const std::string& archive, const std::string& display,
                                        const std::string& variant, int depth, const std::string& where) {
        auto folder = std::make_shared<TempDir>("fmu-system-");
        folder->removeOnSignals();
        // Kept in top so that the folder outlives this call: the paths stored in the elements
        // point into it.
        top_.folders.push_back(folder);
        try {
            unpackArchive(archive, folder->path(), limits_);
        } catch (const Failure& e) {
            throw Failure((where.empty() ? "" : where + ": ") + display + ": " + e.what());
        }
        const std::string ssd = variant.empty() ? "SystemStructure.ssd" : variant;
        // The unpacked folder becomes the root for everything inside, so ".." in a nested package
        // cannot climb into the package that holds it.
        const Place place{folder->path(), display + "/", ""};
        // A variant comes from a reference's fragment and has not been through resolve, so it must
        // be a plain file name here.
        if (ssd.find('/') != std::string::npos || ssd == "." || ssd == ".." || !regularFile(place.root + "/" + ssd))
            throw Failure((where.empty() ? "" : where + ": ") + display + " has no " + ssd + " at its root");
        return ssdFile(place, ssd, depth);
    }

    std::shared_ptr<SystemFile> ssdFile(const Place& place, const std::string& inside, int depth) {
        const std::string display = place.display + inside;
        // Counted before reading: the 256th file is still read, the 257th throws.
        if (++files_ > kMaxSystemFiles)
            throw Failure(display + ": the system reads more than " + std::to_string(kMaxSystemFiles) + " SSD files");
        auto file = parseSsd(readText(place.root + "/" + inside, display, limits_), display);
        file->path = place.root + "/" + inside;
        // Copied before load goes deeper, so a file's own warnings precede those of the files it
        // references.
        top_.warnings.insert(top_.warnings.end(), file->warnings.begin(), file->warnings.end());
        // From here on references resolve against this file's own folder; the dir of the place
        // passed in is not used.
        load(*file->system, Place{place.root, place.display, dirOf(inside)}, depth);
        return file;
    }

private:
    // Replaces the values and the mapping of each binding with those read from its files. Sources
    // marked componentBased are left unread, and inline content stays as parsed.
    void bindings(std::vector<ParameterBinding>& list, const Place& place, const std::string& owner) {
        for (ParameterBinding& binding : list) {
            if (binding.source && !binding.source->componentBased) {
                const Resolved r = resolve(place, binding.source->uri, binding.where, owner);
                if (!regularFile(r.path))
                    throw Failure(binding.where + ": " + owner + ": " + r.display + " is missing");
                binding.values = parseSsv(readText(r.path, r.display, limits_), r.display);
            }
            if (binding.mappingSource && !binding.mappingSource->componentBased) {
                const Resolved r = resolve(place, binding.mappingSource->uri, binding.where, owner);
                if (!regularFile(r.path))
                    throw Failure(binding.where + ": " + owner + ": " + r.display + " is missing");
                binding.mapping = parseSsm(readText(r.path, r.display, limits_), r.display);
            }
        }
    }

    // Recurses through inline systems with the same place and depth, since they belong to the same
    // file; only a reference to another .ssd or .ssp adds a level.
    void load(System& system, const Place& place, int depth) {
        bindings(system.bindings, place, "system " + system.name);
        for (Element& element : system.elements) {
            const std::string owner = (element.type == Element::Type::System ? "system " : "component ") + element.name;
            // An element's bindings resolve against the file that holds the element, even when the
            // element itself is another system file.
            bindings(element.bindings, place, owner);
            switch (element.type) {
                case Element::Type::System:
                    load(*element.system, place, depth);
                    break;
                case Element::Type::Fmu: {
                    const Resolved r = resolve(place, *element.source, element.where, owner);
                    if (!regularFile(r.path))
                        throw Failure(element.where + ": " + owner + ": its FMU " + r.display + " is missing");
                    if (!r.fragment.empty())
                        throw Failure(element.where + ": " + owner + ": an FMU source has no fragment");
                    // Only located here; the FMU is neither opened nor unpacked at this point.
                    element.fmuPath = r.path;
                    break;
                }
                case Element::Type::Ssd:
                case Element::Type::Ssp: {
                    // The root is at depth 0, so files at depth 16 are still read but may not
                    // reference further. A file that names itself is read 17 times before this
                    // throws.
                    if (depth >= kMaxReferenceDepth)
                        throw Failure(element.where + ": " + owner + ": systems reference each other deeper than " +
                                      std::to_string(kMaxReferenceDepth) + " levels");
                    const Resolved r = resolve(place, *element.source, element.where, owner);
                    if (!regularFile(r.path))
                        throw Failure(element.where + ": " + owner + ": its system " + r.display + " is missing");
                    if (element.type == Element::Type::Ssd) {
                        if (!r.fragment.empty())
                            throw Failure(element.where + ": " + owner + ": a reference into an SSD (#" + r.fragment +
                                          ") is not supported");
                        // r.inside is already relative to the package root, hence the empty dir.
                        element.file = ssdFile(Place{place.root, place.display, ""}, r.inside, depth + 1);
                    } else {
                        // The fragment picks the variant: "x.ssp#B.ssd" opens B.ssd, and without a
                        // fragment SystemStructure.ssd is used.
                        element.file = package(r.path, r.display, r.fragment, depth + 1, element.where);
                    }
                    element.system = element.file->system;
                    break;
                }
                case Element::Type::Placeholder:
                    break;
            }
        }
    }

    const UnpackLimits& limits_;
    SystemFile& top_;
    int files_ = 0;
};

// Only the path is lowered before comparing, so extension must be given in lower case.
bool hasExtension(const std::string& path, const char* extension) {
    const size_t n = std::string(extension).size();
    if (path.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(path[path.size() - n + i])) != extension[i]) return false;
    return true;
}

}  // namespace

bool isSystemPath(const std::string& path) { return hasExtension(path, ".ssp") || hasExtension(path, ".ssd"); }

std::shared_ptr<SystemFile> readSystemFile(const std::string& path, const UnpackLimits& limits) {
    // Only a collector for warnings and folders; the system itself is in the file that the loader
    // returns.
    SystemFile top;
    Loader loader(limits, top);
    std::shared_ptr<SystemFile> file;
    if (hasExtension(path, ".ssp")) {
        if (!regularFile(path)) throw Failure(path + ": no such file");
        file = loader.package(path, path, "", 0, "");
    } else {
        const std::filesystem::path p(path);
        // "." rather than "", because paths are built as root + "/" + name and an empty root would
        // point at the filesystem root. The display stays empty, so messages show the name as
        // given.
        const std::string dir = p.parent_path().empty() ? "." : p.parent_path().string();
        const std::string display = p.parent_path().empty() ? "" : p.parent_path().string() + "/";
        if (!regularFile(path)) throw Failure(path + ": no such file");
        file = loader.ssdFile(Place{dir, display, ""}, p.filename().string(), 0);
    }
    // Assigned, not appended: top already holds this file's own warnings. The folders go along so
    // that the unpacked files last as long as the result.
    file->warnings = top.warnings;
    file->folders = top.folders;
    return file;
}

}  // namespace ssp
