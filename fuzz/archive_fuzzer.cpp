// FMU archives made of fuzzed bytes, unpacked under small limits into a
// temporary folder that is removed after every input. Two archives per
// input: the bytes themselves as a zip file, and a zip that libzip writes from
// entries the bytes describe, whose names, links and sizes the unpacker must
// judge. Besides the sanitizers' checks: an unpacked tree holds only folders
// and regular files within the limits, an archive with an unsafe name, a link,
// too much in it or a repeated file with other bytes is refused before
// anything is written, one that is unpacked holds every entry's bytes (each
// repeated file once), and the folder is gone afterwards.
#include <ftw.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "reader_fuzzing.h"
#include "simulator/files/archive.h"
#include "simulator/model/failure.h"

namespace {

const UnpackLimits kLimits{4096, 16};

struct Entry {
    std::string name;
    std::string content;
    bool directory = false;
    bool symlink = false;
};

// The names that could leave the target folder.
bool unsafeName(const std::string& name) {
    if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos) return true;
    size_t start = 0;
    while (true) {
        const size_t slash = name.find('/', start);
        if (name.compare(start, slash == std::string::npos ? std::string::npos : slash - start, "..") == 0) return true;
        if (slash == std::string::npos) return false;
        start = slash + 1;
    }
}

// What an unpacked tree holds, by walking it without following links.
struct Tree {
    uint64_t files = 0;
    uint64_t folders = 0;  // below the top one
    uint64_t bytes = 0;
    bool onlyFilesAndFolders = true;
};
Tree* walking = nullptr;

int visit(const char*, const struct stat* info, int type, struct FTW* where) {
    if (type == FTW_F && S_ISREG(info->st_mode)) {
        ++walking->files;
        walking->bytes += static_cast<uint64_t>(info->st_size);
    } else if (type == FTW_D || type == FTW_DP) {
        walking->folders += where->level > 0 ? 1 : 0;
    } else {
        walking->onlyFilesAndFolders = false;
    }
    return 0;
}

Tree walk(const std::string& folder) {
    Tree tree;
    walking = &tree;
    ::nftw(folder.c_str(), visit, 16, FTW_PHYS);
    walking = nullptr;
    return tree;
}

bool exists(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

std::string readAll(const std::string& path) {
    std::string text;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return "<missing>";
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    std::fclose(file);
    return text;
}

// An entry's path in the unpacked tree: "." and empty components name nothing.
std::string unpackedPath(const std::string& name) {
    std::string path;
    size_t start = 0;
    while (start <= name.size()) {
        const size_t slash = std::min(name.find('/', start), name.size());
        const std::string part = name.substr(start, slash - start);
        if (!part.empty() && part != ".") path += "/" + part;
        start = slash + 1;
    }
    return path;
}

// Unpacks the archive into a fresh folder; true when it was taken. The tree
// is checked before the folder goes, and the folder must be gone after; one
// that must be refused must be refused before anything is written.
bool unpack(const std::string& archive, const std::vector<Entry>* entries, bool mustRefuse = false) {
    std::string folder;
    bool taken = true;
    {
        const TempDir target("archive-fuzz-");
        folder = target.path();
        try {
            unpackArchive(archive, folder, kLimits, nullptr);
        } catch (const Failure&) {
            taken = false;
        }
        const Tree tree = walk(folder);
        check(tree.onlyFilesAndFolders, "an unpacked link or special file");
        check(tree.files <= kLimits.maxEntries && tree.bytes <= kLimits.maxBytes, "more unpacked than the limits");
        check(!mustRefuse || (tree.files == 0 && tree.folders == 0), "written before it was refused");
        if (taken && entries != nullptr) {
            for (const Entry& entry : *entries) {
                // A name that ends in a slash is a folder.
                if (entry.directory || entry.name.back() == '/') continue;
                const std::string path = unpackedPath(entry.name);
                if (path.empty()) continue;
                check(readAll(folder + path) == entry.content, "an entry unpacked with other bytes: " + entry.name);
            }
        }
    }
    check(!exists(folder), "the temporary folder outlived the unpacking");
    return taken;
}

// Entries from the bytes: a flag byte (1 a folder, 2 a link), the name's
// length and the name, the content's length and the content.
std::vector<Entry> describedEntries(const uint8_t* data, size_t size) {
    std::vector<Entry> entries;
    size_t at = 0;
    const auto take = [&](size_t count) {
        const size_t n = std::min(count, size - at);
        std::string text(reinterpret_cast<const char*>(data + at), n);
        at += n;
        return text;
    };
    while (at + 2 <= size && entries.size() < 24) {
        Entry entry;
        const uint8_t flags = data[at++];
        entry.directory = (flags & 1) != 0;
        entry.symlink = (flags & 2) != 0;
        entry.name = take(data[at++]);
        entry.name.resize(std::min(entry.name.size(), entry.name.find('\0')));  // as libzip takes it
        if (at < size) entry.content = take(static_cast<size_t>(data[at++]) * (flags & 4 ? 64 : 1));
        entries.push_back(std::move(entry));
    }
    return entries;
}

// The entries libzip took, in a zip file at path; false when it could write none.
bool writeZip(const std::string& path, std::vector<Entry>& entries) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    check(archive != nullptr, "libzip cannot create " + path);
    std::vector<Entry> taken;
    for (Entry& entry : entries) {
        zip_int64_t index = -1;
        if (entry.directory) {
            index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
            if (index >= 0) entry.name += entry.name.empty() || entry.name.back() != '/' ? "/" : "";
        } else {
            zip_source_t* source = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
            index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
            if (index < 0) zip_source_free(source);
        }
        if (index < 0) continue;
        if (entry.symlink)
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             (S_IFLNK | 0777u) << 16);
        taken.push_back(entry);
    }
    // The sources point into entries: they must stay put until the archive is written.
    const bool written = zip_close(archive) == 0;
    if (!written) zip_discard(archive);
    entries = std::move(taken);
    return written && !entries.empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string raw = scratchFolder() + "/raw.fmu";
    writeBytes(raw, std::string(reinterpret_cast<const char*>(data), size));
    unpack(raw, nullptr);

    std::vector<Entry> entries = describedEntries(data, size);
    const std::string built = scratchFolder() + "/built.fmu";
    if (!writeZip(built, entries)) return 0;
    // The limits count what is written: each path once. A file named again
    // must hold the same bytes, and the repeats, each compared, stay within
    // the limits once more.
    bool mustRefuse = false;
    std::map<std::string, const std::string*> files;
    std::set<std::string> folders;
    uint64_t bytes = 0;
    uint64_t repeats = 0;
    uint64_t repeatedBytes = 0;
    for (const Entry& entry : entries) {
        mustRefuse = mustRefuse || unsafeName(entry.name) || entry.symlink;
        const std::string path = unpackedPath(entry.name);
        if (path.empty()) continue;
        if (entry.directory || entry.name.back() == '/') {
            folders.insert(path);
        } else if (const auto first = files.emplace(path, &entry.content); first.second) {
            bytes += entry.content.size();
        } else {
            mustRefuse = mustRefuse || *first.first->second != entry.content;
            ++repeats;
            repeatedBytes += entry.content.size();
        }
    }
    mustRefuse = mustRefuse || files.size() + folders.size() > kLimits.maxEntries || bytes > kLimits.maxBytes ||
                 repeats > kLimits.maxEntries || repeatedBytes > kLimits.maxBytes;
    const bool taken = unpack(built, &entries, mustRefuse);
    check(!(taken && mustRefuse), "an archive taken that must be refused");
    return 0;
}
