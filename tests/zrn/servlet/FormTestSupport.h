// Helpers of the form and servlet tests: request bodies, a scripted input stream, scratch folders.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/zrn/Checks.h"
#include "zrn/Exception.h"
#include "zrn/InputStream.h"
#include "zrn/ListedHashMap.h"

namespace zrn_test {

inline ZRN_NS::String S(const std::wstring& s) { return ZRN_NS::String(s.c_str(), s.size()); }
inline ZRN_NS::String S(const std::string& s) { return S(std::wstring(s.begin(), s.end())); }

typedef std::vector<std::pair<std::wstring, std::vector<std::wstring>>> Fields;

// A name-to-values map in its order, for comparing.
inline Fields fieldsOf(const ZRN_NS::ListedStringToStringArrayMap& map) {
    Fields out;
    for (auto it = map.begin(); it != map.end(); ++it) {
        std::vector<std::wstring> values;
        for (size_t i = 0; i < (*it).value.size(); ++i) values.push_back(w((*it).value[i]));
        out.push_back({w((*it).key), values});
    }
    return out;
}

// One part of a multipart body.
struct Part {
    std::string name = "";
    std::string value = "";
    std::string filename = "";  // empty: an ordinary field
    std::string contentType = "";
    std::string extraHeaders = "";  // whole lines, each ending in CR LF
};

// A multipart/form-data body with the boundary; every line ends in CR LF.
inline std::string multipart(const std::string& boundary, const std::vector<Part>& parts,
                             const std::string& preamble = "") {
    std::string body = preamble;
    for (const Part& p : parts) {
        body += "--" + boundary + "\r\n";
        body += "Content-Disposition: form-data; name=\"" + p.name + "\"";
        if (!p.filename.empty()) body += "; filename=\"" + p.filename + "\"";
        body += "\r\n";
        if (!p.contentType.empty()) body += "Content-Type: " + p.contentType + "\r\n";
        body += p.extraHeaders + "\r\n" + p.value + "\r\n";
    }
    return body + "--" + boundary + "--\r\n";
}

// A form of one 9,000-byte upload f (u.bin) under the boundary BB whose bytes 4,096 and 8,192 of the
// body end in tail, a piece of a line that may begin a delimiter: the decoder's buffers end there.
// The data goes on with "x" after each.
inline std::string cutUpload(const std::string& tail) {
    const std::string head = "--BB\r\nContent-Disposition: form-data; name=\"f\"; filename=\"u.bin\"\r\n\r\n";
    std::string data(9000, 'z');
    for (size_t end : {4096 - head.size(), 8192 - head.size()}) {
        data.replace(end - tail.size(), tail.size(), tail);
        data[end] = 'x';
    }
    return head + data + "\r\n--BB--\r\n";
}

// Serves a body in reads of at most `chunk` bytes; at `failAt` it throws an IOException, at
// `stopAt` it delivers nothing more (a client that stopped sending).
class ScriptedInput : public ZRN_NS::InputStream {
public:
    explicit ScriptedInput(std::string body, size_t chunk = (size_t)-1)
        : body(std::move(body)), chunk(chunk) {}
    size_t read(void* buf, size_t n) override {
        if (pos >= failAt) throw ZRN_APP_NEW ZRN_NS::IOException(L"client", L"connection reset");
        size_t end = std::min({body.size(), stopAt, failAt, pos + std::min(n, chunk)});
        size_t count = end > pos ? end - pos : 0;
        memcpy(buf, body.data() + pos, count);
        pos += count;
        ++reads;
        return count;
    }
    std::string body;
    size_t chunk;
    size_t pos = 0;
    size_t failAt = (size_t)-1;
    size_t stopAt = (size_t)-1;
    int reads = 0;
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A fresh folder under the system's temporary directory, removed with its contents afterwards.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zrnservletXXXXXX").string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back(0);
        if (!mkdtemp(name.data())) abort();
        path = name.data();
    }
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    // The names of the entries, sorted.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (auto& e : std::filesystem::directory_iterator(path)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string path;
};

}  // namespace zrn_test
