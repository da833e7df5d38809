#include <gtest/gtest.h>

#include <unistd.h>

#include <random>

#include "tests/zrn/Python.h"
#include "tests/zrn/servlet/FormTestSupport.h"
#include "tests/zrn/thread/LibraryUp.h"
#include "zrn/CharsetDecoder.h"
#include "zrn/CharsetEncoder.h"
#include "zrn/HttpFormData.h"
#include "zrn/HttpFormDataStore.h"
#include "zrn/ListedHashMap.h"
#include "zrn/StringWriter.h"
#include "zrn/Thread.h"

using namespace ZRN_NS;
using namespace zrn_test;
using namespace std::string_literals;

namespace {

::testing::Environment* const kLibrary = ::testing::AddGlobalTestEnvironment(new LibraryUp);

// Records every callback; refuses where told to.
class Recorder : public HttpFormData {
public:
    struct File {
        HttpFormData::PartHeader header;
        std::string bytes;
        std::vector<size_t> blocks;
        int ends = 0;
        bool ok = false;
    };
    std::vector<File> files;
    bool refuseStart = false;
    size_t refuseAfter = (size_t)-1;  // refuse the data once this many bytes arrived
    bool refuseEnd = false;

protected:
    bool onFileStart(const PartHeader& header, void** handle, String& error) override {
        if (refuseStart) {
            error = L"no room for " + header.filename;
            return false;
        }
        files.push_back(File{header, "", {}, 0, false});
        *handle = &files.back();
        return true;
    }
    bool onFileData(const void* data, size_t length, void* handle, String& error) override {
        File* f = (File*)handle;
        EXPECT_GT(length, 0u);
        f->bytes.append((const char*)data, length);
        f->blocks.push_back(length);
        if (f->bytes.size() > refuseAfter) {
            error = L"too big";
            return false;
        }
        return true;
    }
    bool onFileEnd(const PartHeader&, void* handle, bool ok, String& error) override {
        File* f = (File*)handle;
        f->ends++;
        f->ok = ok;
        if (refuseEnd) {
            error = L"cannot keep it";
            return false;
        }
        return true;
    }
};

const char* const kType = "multipart/form-data; boundary=AaB03x";

struct Decoded {
    Fields fields;
    std::wstring warnings;
    HttpFormDataDecoder::Refusal refusal;
};

Decoded decodeFrom(InputStream& in, size_t length, HttpFormData& files, size_t bufferSize, const char* type) {
    HttpFormDataDecoder decoder(bufferSize);
    ListedStringToStringArrayMap fields(21);
    decoder.decode(in, type, length, fields, files);
    return {fieldsOf(fields), w(decoder.warnings()), decoder.refusal()};
}

Decoded decodeBody(const std::string& body, HttpFormData& files, size_t bufferSize = 4096,
                   const char* type = kType, size_t chunk = (size_t)-1) {
    ScriptedInput in(body, chunk);
    return decodeFrom(in, body.size(), files, bufferSize, type);
}

// Serves a body in pieces of 1 to 16 bytes, their lengths drawn from the seed.
class RandomPieces : public InputStream {
public:
    RandomPieces(const std::string& body, unsigned seed) : body(body), rng(seed) {}
    size_t read(void* buf, size_t n) override {
        size_t count = std::min({n, body.size() - pos, (size_t)(1 + rng() % 16)});
        memcpy(buf, body.data() + pos, count);
        pos += count;
        return count;
    }

private:
    const std::string& body;
    size_t pos = 0;
    std::mt19937 rng;
};

// Buffers of every size from the smallest to 64 bytes more, so that a read ends at every byte of a
// delimiter line near the start of a body, and a large one.
std::vector<size_t> everyBufferFrom(size_t smallest) {
    std::vector<size_t> sizes;
    for (size_t n = smallest; n <= smallest + 64; ++n) sizes.push_back(n);
    sizes.push_back(4096);
    return sizes;
}

TEST(FormDataDecoder, SimpleFieldsAndTheirOrder) {
    std::string body = multipart("AaB03x", {{"a", "1"}, {"b", "x y"}, {"a", "2"}, {"", "anon"}, {"e", ""}});
    HttpFormData discard;
    Decoded d = decodeBody(body, discard);
    EXPECT_EQ(d.warnings, L"");
    Fields expected = {{L"a", {L"1", L"2"}}, {L"b", {L"x y"}}, {L"", {L"anon"}}, {L"e", {L""}}};
    EXPECT_EQ(d.fields, expected);
}

TEST(FormDataDecoder, PreambleEmptyFormsAndBoundaries) {
    HttpFormData discard;
    Decoded d = decodeBody("this is a preamble\r\n" + multipart("AaB03x", {{"a", "1"}}), discard);
    EXPECT_EQ(d.fields, (Fields{{L"a", {L"1"}}}));
    EXPECT_EQ(d.warnings, L"");

    // The close delimiter alone is a form of no fields (what a browser sends for one); after a
    // preamble it leaves bytes no part holds, and is refused.
    d = decodeBody("--AaB03x--\r\n", discard);
    EXPECT_TRUE(d.fields.empty());
    EXPECT_EQ(d.refusal, HttpFormDataDecoder::NotRefused);
    d = decodeBody("pre\r\n--AaB03x--\r\n", discard);
    EXPECT_TRUE(d.fields.empty());
    EXPECT_EQ(d.refusal, HttpFormDataDecoder::Incomplete);

    d = decodeBody("no delimiter at all\r\n", discard);
    EXPECT_TRUE(d.fields.empty());
    EXPECT_EQ(d.refusal, HttpFormDataDecoder::Incomplete);

    d = decodeBody(multipart("AaB03x", {{"a", "1"}}), discard, 4096, "multipart/form-data");
    EXPECT_EQ(d.warnings, L"Error! invalid boundary");
    EXPECT_EQ(d.refusal, HttpFormDataDecoder::BadBoundary);
    // A boundary that cannot fit the buffer is refused the same way instead of failing a check.
    std::string longType = "multipart/form-data; boundary=" + std::string(100, 'q');
    d = decodeBody(multipart(std::string(100, 'q'), {{"a", "1"}}), discard, 64, longType.c_str());
    EXPECT_EQ(d.warnings, L"Error! invalid boundary");
    EXPECT_TRUE(d.fields.empty());
}

TEST(FormDataDecoder, TypesAndBoundaryParameter) {
    struct Case {
        const char* type;
        bool valid;
        const char* boundary;
    } cases[] = {
        {"multipart/form-data; boundary=AaB03x", true, "AaB03x"},
        {"  Multipart/Form-Data;boundary = AaB03x  ", true, "AaB03x"},
        {"multipart/form-data; boundary=\"quoted=b\"; charset=x", true, "quoted=b"},
        {"multipart/form-data; boundary=abc; charset=utf-8", true, "abc"},
        {"multipart/form-data", true, ""},
        {"multipart/form-data; boundary", true, ""},
        {"multipart/form-dat", false, ""},
        // The type is a whole token: a longer subtype is another type, whose boundary is still read.
        {"multipart/form-data-not; boundary=x", false, "x"},
        {"multipart/form-dataXX", false, ""},
        {"multipart/form-data\t; boundary=x", true, "x"},
        {"application/x-www-form-urlencoded", false, ""},
        {"multipart/mixed; BOUNDARY=x", false, "x"},
        // Parameter names are whole and ignore case; the boundary is named once.
        {"multipart/form-data; x-boundary=AAA; boundary=XyZ", true, "XyZ"},
        {"multipart/form-data; boundaryx=AAA; Boundary=XyZ", true, "XyZ"},
        {"multipart/form-data; boundary=XyZ; boundary=AAA", true, ""},
        {"multipart/form-data; charset=\"a;boundary=AAA\"; boundary=XyZ", true, "XyZ"},
        {"multipart/form-data; boundary=\"a\\\"b\"", true, ""},
        {"multipart/form-data; boundary=\"with space\"", true, "with space"},
        {"multipart/form-data; boundary=\"ends in space \"", true, ""},
        {"multipart/form-data; boundary=", true, ""},
        {"multipart/form-data; boundary=a b", true, ""},
        {"multipart/form-data; boundary=\"unclosed", true, ""},
        {"multipart/form-data boundary=x", true, ""},
        // 1 to 70 characters (RFC 2046 5.1.1).
        {"multipart/form-data; boundary=q", true, "q"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HttpFormDataDecoder::isValidType(c.type), c.valid) << c.type;
        EXPECT_EQ(b(HttpFormDataDecoder::getBoundary(c.type)), c.boundary) << c.type;
    }
    for (size_t length : {70, 71, 4091}) {
        std::string type = "multipart/form-data; boundary=" + std::string(length, 'b');
        EXPECT_EQ(b(HttpFormDataDecoder::getBoundary(type.c_str())), length <= 70 ? std::string(length, 'b') : "") << length;
        HttpFormData discard;
        Decoded d = decodeBody(multipart(std::string(length, 'b'), {{"a", "1"}}), discard, 8192, type.c_str());
        EXPECT_EQ(d.refusal, length <= 70 ? HttpFormDataDecoder::NotRefused : HttpFormDataDecoder::BadBoundary) << length;
        EXPECT_EQ(d.fields, length <= 70 ? (Fields{{L"a", {L"1"}}}) : Fields{}) << length;
    }
}

TEST(FormDataDecoder, HeaderWarningsAndUnknownParameters) {
    std::string body =
        "--AaB03x\r\n"
        "Content-Disposition: form-data; name=\"a\"; size=3\r\n"
        "X-Custom: 1\r\n"
        "\r\n"
        "v\r\n"
        "--AaB03x--\r\n";
    HttpFormData discard;
    Decoded d = decodeBody(body, discard);
    EXPECT_EQ(d.fields, (Fields{{L"a", {L"v"}}}));
    EXPECT_EQ(d.warnings, L"unknown property [size=3]\nInvalid header [X-Custom: 1]");
    EXPECT_EQ(d.refusal, HttpFormDataDecoder::NotRefused);
}

// Header lines and Content-Disposition parameters are read by their grammar: a line that is no
// "name: value" field, a value that is no parameter list, and a header or parameter given twice (which
// parsers read differently) refuse the part; names are whole words in any case.
TEST(FormDataDecoder, PartHeadersAreReadByTheirGrammar) {
    typedef HttpFormDataDecoder D;
    struct Case {
        std::string header;
        D::Refusal refusal;
        std::wstring name = L"", filename = L"", contentType = L"";
    } cases[] = {
        {"Content-Disposition: form-data; name=\"f\"; filename=\"a;b.txt\"", D::NotRefused, L"f", L"a;b.txt", L""},
        {"Content-Disposition: form-data; name=\"f\"; filename=\"x.txt\"; filenames=\"evil.php\"", D::NotRefused, L"f", L"x.txt", L""},
        {"Content-Disposition: form-data; name=\"f\"; filename=\"x.txt\"\r\nContent-Dispositionx: form-data; name=\"g\"; filename=\"evil.php\"",
         D::NotRefused, L"f", L"x.txt", L""},
        {"Content-Disposition: form-data; name=\"f\"; filename=\"x.txt\"\r\nContent-Type: image/png\r\nContent-Typex: text/html",
         D::NotRefused, L"f", L"x.txt", L"image/png"},
        {"content-disposition:form-data;NAME=f;FileName=plain.txt\r\nCONTENT-TYPE:  text/plain  ", D::NotRefused, L"f", L"plain.txt", L"text/plain"},
        {"Content-Disposition: form-data; name = \"f\" ; filename = \"q.txt\" ;", D::NotRefused, L"f", L"q.txt", L""},
        {"Content-Disposition: form-data; name=\"f\"; filename=\"a\\\"b\\\\c.txt\"", D::NotRefused, L"f", L"c.txt", L""},
        {"Content-Disposition: form-data; name=\"f\"; filename=\"a\\\"b.txt\"", D::NotRefused, L"f", L"a\"b.txt", L""},
        {"Content-Disposition: form-data; name=\"f\"; filename=\"r\xc3\xa9sum\xc3\xa9.txt\"", D::NotRefused, L"f", L"r\u00e9sum\u00e9.txt", L""},
        {"Content-Disposition: form-data; name=\"f\"; filename=a;b.txt", D::MalformedHeader},
        {"Content-Disposition: form-data; name=\"f\"; filename=\"x.txt\"; filename=\"evil.php\"", D::MalformedHeader},
        {"Content-Disposition: form-data; name=\"f\"; name=\"g\"; filename=\"x.txt\"", D::MalformedHeader},
        {"Content-Disposition: form-data; name=\"f\"; filename=\"x.txt\"\r\nContent-Disposition: form-data; name=\"g\"", D::MalformedHeader},
        {"Content-Disposition: form-data; name=\"f\"; filename=\"x.txt\"\r\nContent-Type: a/b\r\nContent-Type: c/d", D::MalformedHeader},
        {"Content-Disposition: form-data; name=\"f\"; filename=\"x.txt", D::MalformedHeader},
        {"Content-Disposition: form-data; name=\"f\" filename=\"x.txt\"", D::MalformedHeader},
        {"Content-Disposition: ; name=\"f\"; filename=\"x.txt\"", D::MalformedHeader},
        {"Content-Disposition : form-data; name=\"f\"; filename=\"x.txt\"", D::MalformedHeader},
        {"Content-Disposition: form-data; name=\"f\"; filename=\"x.txt\"\r\nno colon here", D::MalformedHeader},
        {"Content-Disposition: form-data; name=\"f\"; filename=\"x.txt\"\r\n filename=\"evil.php\"", D::MalformedHeader},
        // name and filename in the forms of RFC 2231, which other readers take instead of the plain ones.
        {"Content-Disposition: form-data; name=\"user\"; name*=UTF-8''role", D::MalformedHeader},
        {"Content-Disposition: form-data; name=\"f\"; filename=\"x.txt\"; filename*=UTF-8''evil.php", D::MalformedHeader},
        {"Content-Disposition: form-data; name=\"f\"; filename*=UTF-8''evil.php", D::MalformedHeader},
        {"Content-Disposition: form-data; name=\"f\"; FILENAME*0=\"evil\"; filename*1=\".php\"", D::MalformedHeader},
        {"Content-Disposition: form-data; Name*0=\"ro\"; name*1=\"le\"", D::MalformedHeader},
        {"Content-Disposition: form-data; name=\"a\"; filename*1*=x", D::MalformedHeader},
        {"Content-Disposition: form-data; name=\"f\"; filename=\"x.txt\"; names*=UTF-8''g; x*=y", D::NotRefused, L"f", L"x.txt", L""},
        // An empty parameter before another, and blanks before the first ";", after which werkzeug
        // reads no parameter: a field there, a file or a field of no name here.
        {"Content-Disposition: form-data; name=\"f\";; filename=\"x.txt\"", D::MalformedHeader},
        {"Content-Disposition: form-data; name=\"f\" ; ; filename=\"x.txt\"", D::MalformedHeader},
        {"Content-Disposition: form-data;; name=\"f\"; filename=\"x.txt\"", D::MalformedHeader},
        {"Content-Disposition: form-data ; name=\"f\"; filename=\"x.txt\"", D::MalformedHeader},
        {"Content-Disposition: form-data\t; name=\"f\"; filename=\"x.txt\"", D::MalformedHeader},
        {"Content-Disposition: form-data; name=\"f\"; filename=\"x.txt\";; ", D::NotRefused, L"f", L"x.txt", L""},
        {"Content-Disposition: form-data; name=\"f\"; filename=\"a;;b.txt\"", D::NotRefused, L"f", L"a;;b.txt", L""},
    };
    for (const Case& c : cases) {
        std::string body = "--AaB03x\r\n" + c.header + "\r\n\r\nabc\r\n--AaB03x--\r\n";
        Recorder rec;
        Decoded d = decodeBody(body, rec);
        EXPECT_EQ(d.refusal, c.refusal) << c.header;
        if (c.refusal != D::NotRefused) {
            EXPECT_TRUE(rec.files.empty()) << c.header;
            continue;
        }
        ASSERT_EQ(rec.files.size(), 1u) << c.header;
        EXPECT_EQ(w(rec.files[0].header.name), c.name) << c.header;
        EXPECT_EQ(w(rec.files[0].header.filename), c.filename) << c.header;
        EXPECT_EQ(w(rec.files[0].header.contentType), c.contentType) << c.header;
    }
}

// The lines a Python peer prints for the messages (a Content-Type line, an empty line, the body),
// one per message: read(m) gives the parts of message m, each a line of name, filename, content type
// (as sent) and payload, each 'x' and the hex of its UTF-8 ('-' for none), ' ' between them; '|'
// is put between parts.
std::vector<std::string> readByPeer(const std::string& imports, const std::string& read, const std::vector<std::string>& messages) {
    std::string all;
    for (const std::string& m : messages) all += std::to_string(m.size()) + "\n" + m;
    const std::string script = "import sys\n" + imports +
        "def h(v): return '-' if v is None else 'x' + str(v).encode('utf-8', 'surrogateescape').hex()\n" + read +
        "data = open(sys.argv[1], 'rb').read()\n"
        "at = 0\n"
        "while at < len(data):\n"
        "    nl = data.index(b'\\n', at)\n"
        "    n = int(data[at:nl])\n"
        "    at = nl + 1 + n\n"
        "    print('|'.join(read(data[nl + 1:at])))\n";
    std::vector<std::string> lines;
    std::istringstream in(zrn_test::runPython(script, all));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// What Python's email parser (email.parser, policy default: RFC 2045, 2046, 2183) reads.
std::vector<std::string> readByPython(const std::vector<std::string>& messages) {
    return readByPeer(
        "from email import policy\n"
        "from email.parser import BytesParser\n",
        "def raw(p, name): return next((v.strip() for k, v in p.raw_items() if k.lower() == name), None)\n"
        "def read(m):\n"
        "    m = BytesParser(policy=policy.default).parsebytes(m)\n"
        "    parts = m.get_payload() if m.is_multipart() else []\n"
        "    return [' '.join([h(p.get_param('name', header='content-disposition')), h(p.get_filename()),\n"
        "        h(raw(p, 'content-type')), h(p.get_payload(decode=True).decode('utf-8'))]) for p in parts]\n",
        messages);
}

// What werkzeug's multipart parser reads under the boundary that ends the Content-Type line (its
// fields first, then its files); "ERR" for a body it refuses.
std::vector<std::string> readByWerkzeug(const std::vector<std::string>& messages) {
    return readByPeer(
        "import io\n"
        "from werkzeug.formparser import MultiPartParser\n",
        "def read(m):\n"
        "    head, body = m.split(b'\\r\\n\\r\\n', 1)\n"
        "    try:\n"
        "        form, files = MultiPartParser().parse(io.BytesIO(body), head.split(b'boundary=')[1].strip(b'\"'), len(body))\n"
        "    except ValueError:\n"
        "        return ['ERR']\n"
        "    return ([' '.join([h(k), '-', '-', h(v)]) for k, v in form.items(multi=True)] +\n"
        "        [' '.join([h(k), h(f.filename), h(f.headers.get('content-type')), 'x' + f.read().hex()])\n"
        "         for k, f in files.items(multi=True)])\n",
        messages);
}

// What email and werkzeug read of the messages, a line of each per message.
::testing::AssertionResult readByBoth(const std::vector<std::string>& messages, std::vector<std::string>& email,
                                      std::vector<std::string>& werkzeug) {
    const ::testing::AssertionResult peers = zrn_test::pythonModules({{"email.parser", "python3"}, {"werkzeug", "python3-werkzeug"}});
    if (!peers)
        return peers;
    email = readByPython(messages);
    werkzeug = readByWerkzeug(messages);
    if (email.size() != messages.size() || werkzeug.size() != messages.size())
        return ::testing::AssertionFailure() << (email.empty() ? "" : email[0]) << "\n" << (werkzeug.empty() ? "" : werkzeug[0]);
    return ::testing::AssertionSuccess();
}

// A value of readByPython's lines: 'x' and hex digits.
std::wstring unhex(const std::string& text) {
    std::string bytes;
    for (size_t i = 1; i + 1 < text.size(); i += 2) bytes += (char)std::stoi(text.substr(i, 2), nullptr, 16);
    return w(UTF8Decoder::decode(bytes.data(), bytes.size()));
}

// A form as readByPython's line tells it, in the shape this decoder gives it: fields in order, files
// as "name|filename|content type|bytes" (the file name cut to its last path segment).
struct PythonForm {
    Fields fields;
    std::vector<std::wstring> files;
};

PythonForm formOf(const std::string& line) {
    PythonForm form;
    std::istringstream parts(line);
    for (std::string part; std::getline(parts, part, '|');) {
        std::istringstream items(part);
        std::string name, filename, contentType, payload;
        items >> name >> filename >> contentType >> payload;
        std::wstring n = name == "-" ? L"" : unhex(name), f = filename == "-" ? L"" : unhex(filename);
        if (f.empty()) {
            auto it = std::find_if(form.fields.begin(), form.fields.end(), [&](auto& e) { return e.first == n; });
            if (it == form.fields.end()) form.fields.push_back({n, {unhex(payload)}});
            else it->second.push_back(unhex(payload));
        } else {
            size_t slash = f.find_last_of(L"/\\");
            form.files.push_back(n + L"|" + (slash == std::wstring::npos ? f : f.substr(slash + 1)) + L"|" +
                                 (contentType == "-" ? L"" : unhex(contentType)) + L"|" + unhex(payload));
        }
    }
    return form;
}

std::vector<std::wstring> filesOf(const Recorder& rec) {
    std::vector<std::wstring> files;
    for (const Recorder::File& f : rec.files)
        files.push_back(w(f.header.name) + L"|" + w(f.header.filename) + L"|" + w(f.header.contentType) + L"|" + S(f.bytes).data());
    return files;
}

// Generated part headers, and Content-Type lines naming several boundaries, read by this decoder and
// by Python's email parser: a form the decoder does not refuse gives the servlet what Python reads
// (the file name cut to its last path segment, which Python leaves whole).
TEST(FormDataDecoder, FormsReadAsPythonsEmailParserReadsThem) {
    const char* const names[] = {"name=\"f\"", "NAME=f", "Name = \"f g\"", "names=\"n2\"", "xname=\"n3\"", "name=\"a;b\"", "name=\"\""};
    const char* const filenames[] = {"filename=\"x.txt\"", "FILENAME=x.txt", "filename=\"a;b.txt\"", "filenames=\"evil.php\"",
                                     "filename=\"a\\\"b.txt\"", "filename=\"d\\\\\\\\e.txt\"", "filename=\"r\xc3\xa9.txt\"", "filename=\"\"",
                                     "filename=\"../up.txt\"", "filename=\"x y.txt\"", "FileName = \"q.txt\""};
    const char* const others[] = {"size=3", "x=\"1;2\"", "creation-date=\"Wed, 12 Feb 1997 16:29:51 -0500\"",
                                  "name*=UTF-8''role", "FileName*=UTF-8''e.php", "filename*0=\"e.php\""};
    const char* const lines[] = {"Content-Dispositionx: form-data; name=\"g\"; filename=\"evil.php\"", "Content-Type: image/png",
                                 "Content-Typex: text/html", "X-Other: 1", "content-type: text/plain; charset=utf-8"};
    std::mt19937 rng(55);
    std::vector<std::string> headers;
    for (int i = 0; i < 300; ++i) {
        std::string disposition = rng() % 2 ? "Content-Disposition: form-data" : "content-disposition:form-data";
        std::vector<std::string> params;
        if (rng() % 8) params.push_back(names[rng() % 7]);
        if (rng() % 3) params.push_back(filenames[rng() % 11]);
        if (rng() % 3 == 0) params.push_back(rng() % 2 ? names[rng() % 7] : filenames[rng() % 11]);
        if (rng() % 3 == 0) params.push_back(others[rng() % 6]);
        std::shuffle(params.begin(), params.end(), rng);
        // (werkzeug reads no parameter after an empty one or after blanks before the first ";".)
        for (const std::string& p : params) disposition += (rng() % 4 ? rng() % 2 ? "; " : ";" : rng() % 2 ? ";; " : " ;") + p;
        std::vector<std::string> header = {disposition};
        for (int extra = rng() % 3; extra > 0; --extra) header.insert(header.begin() + rng() % (header.size() + 1), lines[rng() % 5]);
        std::string text;
        for (const std::string& line : header) text += line + "\r\n";
        headers.push_back(text);
    }
    const std::string type = "multipart/form-data; boundary=XyZ";
    std::vector<std::string> bodies, types, messages;
    for (const std::string& header : headers) {
        bodies.push_back("--XyZ\r\n" + header + "\r\nv\r\n--XyZ\r\nContent-Disposition: form-data; name=\"after\"\r\n\r\n1\r\n--XyZ--\r\n");
        types.push_back(type);
    }
    // A form of the boundary AAA before the form of XyZ: the servlet must see the role Python sees.
    const std::string twoForms = multipart("AAA", {{"role", "admin"}}) + multipart("XyZ", {{"role", "user"}});
    for (const char* t : {"multipart/form-data; x-boundary=AAA; boundary=XyZ", "multipart/form-data; Boundary=XyZ",
                          "multipart/form-data; BOUNDARY=\"XyZ\"; x-boundary=AAA", "multipart/form-data; boundaryx=AAA; boundary=XyZ",
                          "multipart/form-data; charset=\"boundary=AAA\"; boundary=XyZ", "multipart/form-data; boundary=AAA"}) {
        bodies.push_back(twoForms);
        types.push_back(t);
    }
    for (size_t i = 0; i < bodies.size(); ++i) messages.push_back("Content-Type: " + types[i] + "\r\n\r\n" + bodies[i]);
    ASSERT_TRUE(zrn_test::pythonModules({{"email.parser", "python3"}, {"werkzeug", "python3-werkzeug"}}));
    std::vector<std::string> python = readByPython(messages);
    ASSERT_EQ(python.size(), bodies.size()) << (python.empty() ? "" : python[0]);
    const std::vector<std::string> werkzeug = readByWerkzeug({messages.begin(), messages.begin() + headers.size()});
    ASSERT_EQ(werkzeug.size(), headers.size()) << (werkzeug.empty() ? "" : werkzeug[0]);
    size_t compared = 0;
    for (size_t i = 0; i < bodies.size(); ++i) {
        const std::string shown = types[i] + "\n" + (i < headers.size() ? headers[i] : "");
        ScriptedInput in(bodies[i]);
        HttpFormDataDecoder decoder(4096);
        ListedStringToStringArrayMap fields(21);
        Recorder rec;
        decoder.decode(in, types[i].c_str(), bodies[i].size(), fields, rec);
        if (decoder.refusal() != HttpFormDataDecoder::NotRefused) {
            EXPECT_EQ(decoder.refusal(), HttpFormDataDecoder::MalformedHeader) << shown;
            continue;
        }
        ++compared;
        PythonForm expected = formOf(python[i]);
        EXPECT_EQ(fieldsOf(fields), expected.fields) << shown;
        EXPECT_EQ(filesOf(rec), expected.files) << shown;
        // werkzeug reads the same fields (those of an empty file name among its files, so after the
        // others), and files of the same names.
        if (i < headers.size()) {
            PythonForm byWerkzeug = formOf(werkzeug[i]);
            Fields read = fieldsOf(fields);
            std::sort(read.begin(), read.end());
            std::sort(byWerkzeug.fields.begin(), byWerkzeug.fields.end());
            EXPECT_EQ(read, byWerkzeug.fields) << "werkzeug\n" << shown;
            ASSERT_EQ(rec.files.size(), byWerkzeug.files.size()) << "werkzeug\n" << shown;
            for (size_t k = 0; k < rec.files.size(); ++k)
                EXPECT_EQ(w(rec.files[k].header.name), byWerkzeug.files[k].substr(0, byWerkzeug.files[k].find(L'|'))) << shown;
        }
    }
    // Most generated forms are read, not refused.
    EXPECT_GT(compared, bodies.size() / 3);
}

// Delimiters are read by their grammar (RFC 2046 5.1.1): a body part is its header section and,
// optionally, CR LF and its data, so a delimiter may follow the header lines at once or right after
// the blank line; transport padding (blanks of any length) may follow a delimiter; a line that
// begins with the boundary and goes on otherwise (but for "--") is data, and a body part's lines
// never start a delimiter. Small bodies of the kinds werkzeug's and python-multipart's fixtures hold, each read
// by Python's email parser too, through buffers of every small size and a large one, in pieces of
// 1 byte and whole.
TEST(FormDataDecoder, DelimitersAreReadByTheirGrammar) {
    const std::string cd = "Content-Disposition: form-data; name=";
    const std::string role = "--XyZ\r\n" + cd + "\"role\"\r\n\r\nadmin\r\n--XyZ--\r\n";
    const std::string pad(5000, ' ');
    const std::vector<std::string> bodies = {
        // An empty part without the optional CR LF: the blank line's CR LF begins the delimiter.
        "--XyZ\r\n" + cd + "\"c\"\r\n\r\n" + role,
        // The header section followed by the delimiter at once.
        "--XyZ\r\n" + cd + "\"c\"\r\n" + role,
        "--XyZ\r\n" + cd + "\"c\"\r\n--XyZ--\r\n",
        "--XyZ\r\n" + cd + "\"c\"\r\n\r\n--XyZ--",
        // A file part of no data written so.
        "--XyZ\r\n" + cd + "\"f\"; filename=\"e.txt\"\r\nContent-Type: text/plain\r\n\r\n" + role,
        // An empty value with the CR LF.
        "--XyZ\r\n" + cd + "\"e\"\r\n\r\n\r\n" + role,
        // Transport padding after the first, a later and the close delimiter, short and long.
        "--XyZ \t \r\n" + cd + "\"a\"\r\n\r\n1\r\n--XyZ\t\r\n" + cd + "\"b\"\r\n\r\n2\r\n--XyZ--  \r\n",
        "--XyZ" + pad + "\r\n" + cd + "\"a\"\r\n\r\n1\r\n--XyZ" + pad + "\r\n" + cd + "\"b\"\r\n\r\n2\r\n--XyZ--\r\n",
        "--XyZ\r\n" + cd + "\"c\"\r\n\r\n--XyZ" + pad + "\t\r\n" + cd + "\"role\"\r\n\r\nadmin\r\n--XyZ--\r\n",
        // Lines that begin with the boundary and are no delimiter: data, or the preamble.
        "--XyZ\r\n" + cd + "\"a\"\r\n\r\nx\r\n--XyZabc\r\n--XyZ y\r\n--XyZ-\r\n--XyZ \ty\r\n" + role,
        "--XyZ\r\n" + cd + "\"a\"\r\n\r\n--XyZ" + pad + "y\r\n" + role,
        "--XyZabc\r\n--XyZ \tx\r\n" + role,
        "--XyZ\r\n" + cd + "\"f\"; filename=\"d.bin\"\r\n\r\nab\r\n--XyZ \tx\r\n-\r\n" + role,
        // Right after the blank line, a line of the close delimiter that goes on, or of the boundary
        // and blanks with a vertical tab or form feed, is data to every reader (werkzeug finds no
        // delimiter there at all).
        "--XyZ\r\n" + cd + "\"a\"\r\n\r\n--XyZ--tail\r\n" + role,
        "--XyZ\r\n" + cd + "\"a\"\r\n\r\n--XyZ-- end\r\n--XyZ\r\n" + cd + "\"b\"\r\n\r\n--XyZ---\r\n" + role,
        "--XyZ\r\n" + cd + "\"x\"\r\n\r\n--XyZ----\r\n" + role,
        "--XyZ\r\n" + cd + "\"f\"; filename=\"d.bin\"\r\n\r\n--XyZ--\tz\r\n" + role,
        "--XyZ\r\n" + cd + "\"a\"\r\n\r\n--XyZ\v\r\n--XyZ\r\n" + cd + "\"b\"\r\n\r\n--XyZ-- \f\r\n" + role,
        "--XyZ\r\n" + cd + "\"a\"\r\n\r\n--XyZ \f" + pad + "\r\n" + role,
        "--XyZ\r\n" + cd + "\"a\"\r\n\r\n--XyZ--" + pad + "y\r\n" + role,
        // After a CR or LF alone, a line that goes on otherwise is data too.
        "--XyZ\r\n" + cd + "\"a\"\r\n\r\nx\n--XyZy\r\n\r--XyZ y\n--XyZ-\r\n-\n\r\n" + role,
        "pre\n--XyZy\r--XyZ~\r\n" + role,
        // The boundary and "-", or blanks and "--", or blanks that a vertical tab or form feed and
        // other text follow, is data, here as to email and werkzeug.
        "--XyZ\r\n" + cd + "\"f\"\r\n\r\nx\r\n--XyZ --\r\n--XyZ-y\r\n--XyZ \t--y\r\n--XyZ\vx\r\n--XyZ \f\v-\r\n" + role,
        "--XyZ\r\n" + cd + "\"f\"; filename=\"d.bin\"\r\n\r\n--XyZ --\r\n--XyZ\f" + pad + "y\r\n" + role,
        // In the preamble, the boundary inside a line followed by other text.
        "pre--XyZx\r\npre--XyZ \tx\r\npre--XyZ-x\r\npre--XyZ" + pad + "x\r\npre--XyZ\v\fx\r\n" + role,
        // A close delimiter followed by transport padding and CR LF or the end.
        "--XyZ\r\n" + cd + "\"a\"\r\n\r\n1\r\n--XyZ-- \t" + pad,
        "--XyZ\r\n" + cd + "\"a\"\r\n\r\n1\r\n--XyZ--\r\nepilogue --XyZ\r\n" + cd + "\"b\"\r\n\r\n2\r\n",
    };
    std::vector<std::string> messages;
    for (const std::string& body : bodies) messages.push_back("Content-Type: multipart/form-data; boundary=XyZ\r\n\r\n" + body);
    ASSERT_TRUE(zrn_test::pythonModules({{"email.parser", "python3"}}));
    const std::vector<std::string> python = readByPython(messages);
    ASSERT_EQ(python.size(), bodies.size()) << (python.empty() ? "" : python[0]);
    for (size_t i = 0; i < bodies.size(); ++i) {
        const PythonForm expected = formOf(python[i]);
        for (size_t bufferSize : everyBufferFrom(9)) {
            for (size_t chunk : {(size_t)1, (size_t)-1}) {
                Recorder rec;
                Decoded d = decodeBody(bodies[i], rec, bufferSize, "multipart/form-data; boundary=XyZ", chunk);
                const std::string shown = std::to_string(i) + " buffer " + std::to_string(bufferSize) + " chunk " +
                                          std::to_string(chunk) + "\n" + bodies[i].substr(0, 300);
                EXPECT_EQ(d.refusal, HttpFormDataDecoder::NotRefused) << shown << "\n" << d.warnings;
                EXPECT_EQ(d.fields, expected.fields) << shown;
                EXPECT_EQ(filesOf(rec), expected.files) << shown;
            }
        }
    }
    // The decoder reads what werkzeug reads in the form that hides a part: c is empty, role is a field.
    HttpFormData discard;
    EXPECT_EQ(decodeBody(bodies[0], discard, 4096, "multipart/form-data; boundary=XyZ").fields,
              (Fields{{L"c", {L""}}, {L"role", {L"admin"}}}));

    // A line of the boundary and more blanks than are kept that is no delimiter is refused, not cut.
    const std::string over = "--XyZ\r\n" + cd + "\"a\"\r\n\r\nx\r\n--XyZ" + std::string(70000, ' ') + "y\r\n" + role;
    Decoded d = decodeBody(over, discard, 4096, "multipart/form-data; boundary=XyZ");
    EXPECT_EQ(d.refusal, HttpFormDataDecoder::MalformedHeader);
    EXPECT_TRUE(d.fields.empty());
    // A header line of the boundary and blanks is no field.
    d = decodeBody("--XyZ\r\n--XyZ x: 1\r\n\r\nv\r\n--XyZ--\r\n", discard, 4096, "multipart/form-data; boundary=XyZ");
    EXPECT_EQ(d.refusal, HttpFormDataDecoder::MalformedHeader);
}

// Generated forms under boundaries of 1 to 70 characters of every kind a boundary may hold (the
// blank never last), whose data holds lines that begin like a delimiter and go on otherwise, the
// close delimiter inside a line, with preambles longer than the buffer, transport padding longer than
// the buffer and epilogues that hold another form; read through buffers of every size from the
// smallest the boundary allows up to 128 bytes, in reads of 1, 7 or all bytes, as Python's email
// parser and werkzeug read them; a form they read apart (a close delimiter whose line goes on, a
// delimiter inside a preamble line or padded with a vertical tab or form feed) is refused.
TEST(FormDataDecoder, GeneratedBoundariesAndDataReadAsPythonsEmailParserReadsThem) {
    const std::string bchars = "'()+_,-./:=?0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ ";
    std::mt19937 rng(2046);
    std::vector<std::string> boundaries = {"'()+_,-./:=? 0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTU", "-",
                                           "--", "a b"};
    while (boundaries.size() < 40) {
        std::string b;
        for (size_t n = 1 + rng() % 70; b.size() < n;) b += bchars[rng() % bchars.size()];
        if (b.back() == ' ') b.back() = '.';
        boundaries.push_back(b);
    }
    const std::string cd = "Content-Disposition: form-data; name=";
    // '~' is no boundary character: a line that begins like a delimiter and goes on so is data.
    auto pick = [&](const std::vector<std::string>& from) { return from[rng() % from.size()]; };
    std::vector<std::string> bodies, types;
    std::vector<bool> hiddenAt;
    for (int i = 0; i < 240; ++i) {
        const std::string b = boundaries[i % boundaries.size()], dash = "--" + b;
        const std::string longPad(300, ' ');
        auto padding = [&]() { return pick({"", "", " ", "\t \t", longPad}); };
        std::string body = pick({"", "", "pre\r\n", std::string(3000, 'p') + "\r\n", "pre\r\n" + dash + "~\r\n",
                                 dash + "~\r\n", dash + "--~\r\n", "pre" + dash + "~\r\n"});
        // A preamble line that werkzeug takes for the first delimiter or the close one, although it
        // may read the same fields as email after it.
        const bool hidden = rng() % 8 == 0;
        if (hidden) body += pick({"pre" + dash + "--\r\n", "pre" + dash + " \v\r\n", "pre" + dash + "\r\n"});
        for (int parts = 1 + rng() % 3, k = 0; k < parts; ++k) {
            body += dash + padding() + "\r\n" + cd + "\"" + std::string(1, (char)('a' + k)) + "\"" +
                    (rng() % 3 == 0 ? "; filename=\"f.bin\"" : "") + "\r\n\r\n";
            for (int pieces = rng() % 6; pieces > 0; --pieces)
                body += pick({"v", " ", "-", "--", "\r\ny", "\r\n-~", "\r\n--~", "\r\n--" + b.substr(0, rng() % b.size()) + "~",
                              "\r\n" + dash + "~", "\r\n" + dash + "--~", "\r\n" + dash + " \t~", "\r\n" + dash + "--" + longPad + "~",
                              "~" + dash + "--\r\ny", "\r\n" + dash + "-~", "\r\n" + dash + "\v\f~", "\r\n" + dash + " \v\r\ny",
                              "\r\n" + dash + "\f" + longPad + "~"});
            body += "\r\n";
        }
        body += dash + "--" + padding();
        body += pick({"", "\r\n", "\r\nepilogue", "\r\n" + dash + "\r\n" + cd + "\"z\"\r\n\r\nzz\r\n" + dash + "--\r\n"});
        bodies.push_back(body);
        hiddenAt.push_back(hidden);
        types.push_back("multipart/form-data; boundary=\"" + b + "\"");
    }
    std::vector<std::string> messages;
    for (size_t i = 0; i < bodies.size(); ++i) messages.push_back("Content-Type: " + types[i] + "\r\n\r\n" + bodies[i]);
    ASSERT_TRUE(zrn_test::pythonModules({{"email.parser", "python3"}, {"werkzeug", "python3-werkzeug"}}));
    const std::vector<std::string> python = readByPython(messages);
    const std::vector<std::string> werkzeug = readByWerkzeug(messages);
    ASSERT_EQ(python.size(), bodies.size()) << (python.empty() ? "" : python[0]);
    ASSERT_EQ(werkzeug.size(), bodies.size()) << (werkzeug.empty() ? "" : werkzeug[0]);
    size_t refused = 0;
    for (size_t i = 0; i < bodies.size(); ++i) {
        const PythonForm expected = formOf(python[i]), byWerkzeug = werkzeug[i] == "ERR" ? PythonForm() : formOf(werkzeug[i]);
        // A form that werkzeug reads otherwise, or after a line it alone takes for a delimiter, is
        // refused as malformed, whatever the buffer.
        const bool agreed = werkzeug[i] != "ERR" && byWerkzeug.fields == expected.fields && byWerkzeug.files == expected.files &&
                            !hiddenAt[i];
        refused += !agreed;
        const size_t smallest = boundaries[i % boundaries.size()].size() + 6;
        for (size_t bufferSize : {smallest, smallest + rng() % (129 - std::min<size_t>(smallest, 128)), (size_t)128}) {
            for (size_t chunk : {(size_t)1, (size_t)7, (size_t)-1}) {
                Recorder rec;
                Decoded d = decodeBody(bodies[i], rec, std::max<size_t>(bufferSize, 9), types[i].c_str(), chunk);
                const std::string shown = std::to_string(i) + " buffer " + std::to_string(bufferSize) + " chunk " +
                                          std::to_string(chunk) + "\n" + types[i] + "\n" + bodies[i].substr(0, 600);
                for (const Recorder::File& f : rec.files) EXPECT_EQ(f.ends, 1) << shown;
                if (!agreed) {
                    EXPECT_EQ(d.refusal, HttpFormDataDecoder::MalformedHeader) << shown << "\n" << werkzeug[i];
                    continue;
                }
                EXPECT_EQ(d.refusal, HttpFormDataDecoder::NotRefused) << shown << "\n" << d.warnings;
                EXPECT_EQ(d.fields, expected.fields) << shown;
                EXPECT_EQ(filesOf(rec), expected.files) << shown;
            }
        }
    }
    // Both kinds of form are generated often.
    EXPECT_GT(refused, bodies.size() / 5);
    EXPECT_LT(refused, bodies.size() * 4 / 5);
}

// Bodies whose delimiters other readers read in ways of their own are refused, never handed on as
// a shorter form, through buffers that end at every byte of their first lines: a preamble and no
// body part before the close delimiter, a delimiter line anywhere in the body after or ended by an
// LF or CR alone, a close delimiter whose line goes on, a delimiter inside a preamble line or padded
// with a vertical tab or form feed (werkzeug's), a delimiter right after a delimiter line (a part of
// nothing), a close delimiter cut by a lone CR. The close delimiter alone, what a browser sends for
// a form of no fields, is a form of no fields.
TEST(FormDataDecoder, DelimitersOtherReadersDisagreeOnAreRefused) {
    const std::string cd = "Content-Disposition: form-data; name=";
    const std::string ada = cd + "\"name\"\r\n\r\nAda\r\n--BB--\r\n";
    const std::string pad(5000, ' ');
    typedef HttpFormDataDecoder D;
    struct Case {
        std::string body;
        D::Refusal refusal;
        Fields before;  // decoded before the refusal
    } cases[] = {
        {"--BB--\r\n", D::NotRefused, {}},
        {"--BB-- \t\r\nepilogue\r\n", D::NotRefused, {}},
        {"pre\r\n--BB--\r\n", D::Incomplete, {}},
        {"pre\n--BB\r\n" + ada, D::MalformedHeader, {}},
        {"pre--BB\r\n" + ada, D::MalformedHeader, {}},
        {"pre\r\n--BBx\r\n" + ada, D::Incomplete, {}},
        {"--BB\n" + cd + "\"b\"\r\n\r\nv\r\n--BB--\r\n", D::MalformedHeader, {}},
        {"--BB \t\n" + cd + "\"b\"\r\n\r\nv\r\n--BB\r\n" + ada, D::MalformedHeader, {}},
        {"--BB\r" + cd + "\"b\"\r\n\r\nv\r\n--BB--\r\n", D::MalformedHeader, {}},
        {"--BB--\n" + cd + "\"b\"\r\n\r\nv\r\n--BB--\r\n", D::MalformedHeader, {}},
        {"--BB\r\n--BB\r\n" + ada, D::MalformedHeader, {}},
        {"--BB\r\n--BB--\r\n", D::MalformedHeader, {}},
        {"--BB \r\n--BB \r\n" + ada, D::MalformedHeader, {}},
        {"--BB\r\n" + cd + "\"a\"\r\n\r\n1\r\n--BB\r\n--BB\r\n" + ada, D::MalformedHeader, {{L"a", {L"1"}}}},
        {"--BB\r\n" + cd + "\"a\"\r\n\r\n1\r\n--BB--\r", D::Incomplete, {}},
        // Delimiter lines after or ended by a CR or LF alone, which email and werkzeug take for
        // delimiters: a close delimiter and an epilogue that holds another form, a later delimiter.
        {"--BB\r\n" + cd + "\"x\"\r\n\r\n1\r\n--BB--\r\r\n--BB\r\n" + ada, D::MalformedHeader, {}},
        {"--BB\r\n" + cd + "\"x\"\r\n\r\n1\r\n--BB-- \n\r\n--BB\r\n" + ada, D::MalformedHeader, {}},
        {"--BB\r\n" + cd + "\"x\"\r\n\r\n1\n--BB--\r\n--BB\r\n" + ada, D::MalformedHeader, {}},
        {"--BB\r\n" + cd + "\"a\"\r\n\r\nx\n--BB\r\n" + ada, D::MalformedHeader, {}},
        {"--BB\r\n" + cd + "\"a\"\r\n\r\nx\r--BB\r\n" + ada, D::MalformedHeader, {}},
        {"--BB\r\n" + cd + "\"a\"\r\n\r\nx\r\n--BB \t\r" + ada, D::MalformedHeader, {}},
        {"--BB\r\n" + cd + "\"a\"\r\n\r\nx\r\n--BB\n" + ada, D::MalformedHeader, {}},
        {"--BB\r\n" + cd + "\"a\"\r\n\r\n\n--BB\r\n" + ada, D::MalformedHeader, {}},
        {"--BB\r\n" + cd + "\"a\"\r\n\r\n--BB\n" + ada, D::MalformedHeader, {}},
        {"--BB\r\n" + cd + "\"a\"; filename=\"a.txt\"\r\n\r\nx\n--BB\r\n" + ada, D::MalformedHeader, {}},
        {"--BB\r\n" + cd + "\"a\"\r\n\r\n1\r\n--BB\r\n" + cd + "\"b\"\r\n--BB\r" + ada, D::MalformedHeader, {{L"a", {L"1"}}}},
        // The first delimiter after a preamble line ended by a CR or LF alone.
        {"pre\r--BB\r\n" + cd + "\"a\"\r\n\r\n1\r\n--BB\r\n" + ada, D::MalformedHeader, {}},
        {"pre\r\nmore\n--BB--\r\n--BB\r\n" + ada, D::MalformedHeader, {}},
        {"--BB\r\n" + cd + "\"a\"\r\n\r\n1\r\n--BB-- \r", D::Incomplete, {}},
        // A close delimiter whose line goes on, where werkzeug ends the form and email reads data:
        // between parts, in a file, after a CR or LF alone, last, first.
        {"--BB\r\n" + cd + "\"x\"\r\n\r\n1\r\n--BB--y\r\n--BB\r\n" + ada, D::MalformedHeader, {}},
        {"--BB\r\n" + cd + "\"a\"\r\n\r\n1\r\n--BB\r\n" + cd + "\"x\"\r\n\r\n2\r\n--BB-- y\r\n--BB\r\n" + ada,
         D::MalformedHeader, {{L"a", {L"1"}}}},
        {"--BB\r\n" + cd + "\"x\"\r\n\r\n1\r\n--BB----\r\n--BB\r\n" + ada, D::MalformedHeader, {}},
        // At a part's start, the close delimiter (and blanks) ended by a CR or LF alone, which email
        // takes for the end of the form and werkzeug for data.
        {"--BB\r\n" + cd + "\"x\"\r\n\r\n--BB--\n--BB\r\n" + ada, D::MalformedHeader, {}},
        {"--BB\r\n" + cd + "\"x\"\r\n\r\n--BB-- \rx\r\n--BB\r\n" + ada, D::MalformedHeader, {}},
        {"--BB\r\n" + cd + "\"x\"; filename=\"x.bin\"\r\n\r\n1\r\n--BB--\tz\r\n--BB\r\n" + ada, D::MalformedHeader, {}},
        {"--BB\r\n" + cd + "\"x\"\r\n\r\n1\n--BB--y\r\n--BB\r\n" + ada, D::MalformedHeader, {}},
        {"--BB\r\n" + cd + "\"x\"\r\n\r\n1\r--BB--y\r\n--BB\r\n" + ada, D::MalformedHeader, {}},
        {"--BB\r\n" + cd + "\"x\"\r\n\r\n1\r\n--BB-- " + pad + "y\r\n--BB--\r\n", D::MalformedHeader, {}},
        {"--BB\r\n" + cd + "\"x\"\r\n\r\n1\r\n--BB--y", D::MalformedHeader, {}},
        {"--BB--y\r\n--BB\r\n" + ada, D::MalformedHeader, {}},
        {"pre\r\n--BB--y\r\n--BB\r\n" + ada, D::MalformedHeader, {}},
        // werkzeug's delimiters inside a preamble line, and its blanks that take in vertical tabs
        // and form feeds.
        {"pre--BB--\r\n--BB\r\n" + ada, D::MalformedHeader, {}},
        {"pre--BB--y\r\n--BB\r\n" + ada, D::MalformedHeader, {}},
        {"pre--BB \t\r\n" + cd + "\"a\"\r\n\r\n1\r\n--BB\r\n" + ada, D::MalformedHeader, {}},
        {"pre--BB" + pad + "\n" + cd + "\"a\"\r\n\r\n1\r\n--BB\r\n" + ada, D::MalformedHeader, {}},
        {"pre--BB\v\r\n" + cd + "\"a\"\r\n\r\n1\r\n--BB\r\n" + ada, D::MalformedHeader, {}},
        {"--BB \t\r\n--BB\f\r\n" + cd + "\"a\"\r\n\r\n1\r\n--BB\r\n" + ada, D::MalformedHeader, {}},
        {"--BB\f\r\n" + cd + "\"a\"\r\n\r\n1\r\n--BB\r\n" + ada, D::MalformedHeader, {}},
        {"--BB\r\n" + cd + "\"x\"\r\n\r\n1\r\n--BB \v\f\r\n" + cd + "\"y\"\r\n\r\n2\r\n--BB\r\n" + ada,
         D::MalformedHeader, {}},
        {"--BB\r\n" + cd + "\"x\"\r\n\r\n1\r\n--BB\v\n" + ada, D::MalformedHeader, {}},
        {"--BB\r\n" + cd + "\"x\"\r\n\r\n1\r\n--BB\v" + pad + "\r\n" + ada, D::MalformedHeader, {}},
    };
    for (const Case& c : cases) {
        for (size_t bufferSize : everyBufferFrom(8)) {
            for (size_t chunk : {(size_t)1, (size_t)-1}) {
                Recorder rec;
                Decoded d = decodeBody(c.body, rec, bufferSize, "multipart/form-data; boundary=BB", chunk);
                const std::string shown = c.body + "\nbuffer " + std::to_string(bufferSize) + " chunk " + std::to_string(chunk);
                EXPECT_EQ(d.refusal, c.refusal) << shown << "\n" << d.warnings;
                EXPECT_EQ(d.fields, c.before) << shown;
                // A file the refusal breaks off is ended as failed.
                for (const Recorder::File& f : rec.files) {
                    EXPECT_FALSE(f.ok) << shown;
                    EXPECT_EQ(f.ends, 1) << shown;
                }
            }
        }
    }
    // The same form with its first delimiter line ended by CR LF is read.
    HttpFormData discard;
    Decoded d = decodeBody("pre\r\n--BB\r\n" + ada, discard, 4096, "multipart/form-data; boundary=BB");
    EXPECT_EQ(d.refusal, D::NotRefused) << d.warnings;
    EXPECT_EQ(d.fields, (Fields{{L"name", {L"Ada"}}}));
}

// Generated forms whose delimiter lines (the first, those between parts and the close delimiter) begin
// after and end with CR LF, a CR alone or an LF alone, with and without transport padding, read by
// this decoder, Python's email parser and werkzeug: a form the decoder reads is the form both peers
// read, and a form of CR LF line ends only is read; a delimiter line after or ended by a CR or LF
// alone is refused, whatever the buffer and the pieces the body arrives in.
TEST(FormDataDecoder, DelimiterLinesWithEveryLineEndReadAsThePeersReadThem) {
    const std::string cd = "Content-Disposition: form-data; name=";
    const std::vector<std::string> ends = {"\r\n", "\r", "\n"};
    std::mt19937 rng(7578);
    auto pick = [&](const std::vector<std::string>& from) { return from[rng() % from.size()]; };
    // A line end: CR LF mostly, else a CR or LF alone; bare tells which.
    auto end = [&](bool& bare) {
        const std::string e = rng() % 3 ? "\r\n" : pick({"\r", "\n"});
        bare = bare || e != "\r\n";
        return e;
    };
    std::vector<std::string> bodies;
    std::vector<bool> bareAt;
    for (int i = 0; i < 400; ++i) {
        bool bare = false;
        std::string body = pick({"", "", "pre"});
        if (!body.empty()) body += end(bare);
        const int parts = 1 + rng() % 3;
        // Now and then a line that werkzeug alone reads as a delimiter: padding with a vertical tab or
        // form feed, a close delimiter whose line goes on.
        auto theirs = [&](const std::vector<std::string>& from, bool& flag) {
            if (rng() % 16) return pick({"", "", " ", "\t "});
            flag = true;
            return pick(from);
        };
        for (int k = 0; k < parts; ++k) {
            body += "--XyZ" + theirs({"\v", " \f", "\f\t"}, bare) + end(bare) + cd + "\"" + std::string(1, (char)('a' + k)) +
                    "\"" + (rng() % 4 == 0 ? "; filename=\"f.bin\"" : "") + "\r\n\r\n" +
                    pick({"", "v", "1\r\n2", "v\r", "v\n", "\n-", "--XyZ-", "--XyZ\vz", "--XyZ \f-"});
            if (rng() % 16 == 0) {
                body += pick({"\r\n", "", "\r", "\n"}) + "--XyZ--" + pick({"y", " --", "\v", "-"});
                bare = true;
            }
            body += end(bare);
        }
        body += "--XyZ--" + theirs({"y", " \ty", "-", "\v", " \f"}, bare);
        // Ended by a line end and an epilogue (which may hold another form), or by the body's end.
        if (rng() % 4) body += end(bare) + pick({"", "", "epilogue", "--XyZ\r\n" + cd + "\"z\"\r\n\r\nzz\r\n--XyZ--\r\n"});
        bodies.push_back(body);
        bareAt.push_back(bare);
    }
    std::vector<std::string> messages;
    for (const std::string& body : bodies) messages.push_back("Content-Type: multipart/form-data; boundary=XyZ\r\n\r\n" + body);
    ASSERT_TRUE(zrn_test::pythonModules({{"email.parser", "python3"}, {"werkzeug", "python3-werkzeug"}}));
    const std::vector<std::string> email = readByPython(messages);
    const std::vector<std::string> werkzeug = readByWerkzeug(messages);
    ASSERT_EQ(email.size(), bodies.size()) << (email.empty() ? "" : email[0]);
    ASSERT_EQ(werkzeug.size(), bodies.size()) << (werkzeug.empty() ? "" : werkzeug[0]);
    size_t read = 0, refused = 0;
    for (size_t i = 0; i < bodies.size(); ++i) {
        const PythonForm byEmail = formOf(email[i]);
        for (size_t bufferSize : {11, 64, 4096}) {
            for (size_t chunk : {(size_t)1, (size_t)-1}) {
                Recorder rec;
                Decoded d = decodeBody(bodies[i], rec, bufferSize, "multipart/form-data; boundary=XyZ", chunk);
                const std::string shown = std::to_string(i) + " buffer " + std::to_string(bufferSize) + " chunk " +
                                          std::to_string(chunk) + "\n" + bodies[i];
                if (!bareAt[i]) {
                    EXPECT_EQ(d.refusal, HttpFormDataDecoder::NotRefused) << shown << "\n" << d.warnings;
                }
                if (d.refusal != HttpFormDataDecoder::NotRefused) {
                    EXPECT_TRUE(d.refusal == HttpFormDataDecoder::MalformedHeader || d.refusal == HttpFormDataDecoder::Incomplete)
                        << shown;
                    for (const Recorder::File& f : rec.files) EXPECT_EQ(f.ends, 1) << shown;
                    refused += bufferSize == 4096 && chunk == 1;
                    continue;
                }
                read += bufferSize == 4096 && chunk == 1;
                EXPECT_EQ(d.fields, byEmail.fields) << shown;
                EXPECT_EQ(filesOf(rec), byEmail.files) << shown;
                ASSERT_NE(werkzeug[i], "ERR") << shown;
                const PythonForm byWerkzeug = formOf(werkzeug[i]);
                EXPECT_EQ(d.fields, byWerkzeug.fields) << shown;
                EXPECT_EQ(filesOf(rec), byWerkzeug.files) << shown;
            }
        }
    }
    // Both kinds of body are generated often.
    EXPECT_GT(read, bodies.size() / 10);
    EXPECT_GT(refused, bodies.size() / 3);
}

// Generated forms whose parts' data begin with a line like a delimiter: the close delimiter and more on
// its line, the boundary and blanks with a vertical tab or form feed, the boundary and other text,
// ended by CR LF or now and then by a CR or LF alone, in fields and files, under boundaries of several
// kinds; read whole, in random pieces and byte by byte through buffers of every size from the smallest
// the boundary allows, as Python's email parser and werkzeug read them. A form both read alike is
// read so (one with a CR or LF alone may be refused: python-multipart reads those lines otherwise);
// a form they read apart is refused. (A delimiter line ended by CR LF right after the blank line,
// the end of the part to email and data to werkzeug, is read as email reads it, above.)
TEST(FormDataDecoder, DataThatBeginsLikeADelimiterReadAsThePeersReadIt) {
    const std::string cd = "Content-Disposition: form-data; name=";
    const std::vector<std::string> boundaries = {"B", "XyZ", "-", "a b", "'()+_,-./:=?"};
    std::mt19937 rng(2183);
    auto pick = [&](const std::vector<std::string>& from) { return from[rng() % from.size()]; };
    // The rest of a delimiter line: "--" or nothing, then blanks.
    auto delimiterTail = [](const std::string& t) {
        return t.find_first_not_of(" \t", t.compare(0, 2, "--") == 0 ? 2 : 0) == std::string::npos;
    };
    std::vector<std::string> bodies, types, messages;
    std::vector<bool> bareAt;
    for (int i = 0; i < 200; ++i) {
        const std::string b = boundaries[i % boundaries.size()], dash = "--" + b;
        bool bare = false;
        std::string body = pick({"", "", "pre\r\n"});
        for (int parts = 1 + rng() % 3, k = 0; k < parts; ++k) {
            body += dash + "\r\n" + cd + "\"" + std::string(1, (char)('a' + k)) + "\"" +
                    (rng() % 3 == 0 ? "; filename=\"f.bin\"" : "") + "\r\n\r\n";
            if (rng() % 4) {
                const std::string tail = pick({"--tail", "-- end", "---", "----", "-- --", "--\v", "-- \f", "--\t\v", "\v",
                                               " \f", "\f\t", "-x", "x", " \tx", "--" + std::string(300, ' ') + "y",
                                               " --", "--", " ", "", "-- \t"});
                std::string end = rng() % 3 ? "\r\n" : pick({"\r", "\n"});
                if (delimiterTail(tail) && end == "\r\n") end = pick({"\r", "\n"});
                bare = bare || end != "\r\n";
                body += dash + tail + end + pick({"", "v", "x\r\ny", dash + "x"});
            } else {
                body += pick({"", "v"});
            }
            body += "\r\n";
        }
        body += dash + "--" + pick({"", "\r\n"});
        bodies.push_back(body);
        bareAt.push_back(bare);
        types.push_back("multipart/form-data; boundary=\"" + b + "\"");
        messages.push_back("Content-Type: " + types.back() + "\r\n\r\n" + body);
    }
    std::vector<std::string> email, werkzeug;
    ASSERT_TRUE(readByBoth(messages, email, werkzeug));
    size_t read = 0, refused = 0;
    for (size_t i = 0; i < bodies.size(); ++i) {
        const PythonForm byEmail = formOf(email[i]), byWerkzeug = werkzeug[i] == "ERR" ? PythonForm() : formOf(werkzeug[i]);
        const bool agreed = werkzeug[i] != "ERR" && byWerkzeug.fields == byEmail.fields && byWerkzeug.files == byEmail.files;
        read += agreed && !bareAt[i];
        refused += !agreed;
        const size_t smallest = boundaries[i % boundaries.size()].size() + 6;
        for (size_t bufferSize : everyBufferFrom(smallest)) {
            for (int reads = 0; reads < 3; ++reads) {
                ScriptedInput whole(bodies[i], reads == 0 ? (size_t)-1 : 1);
                RandomPieces pieces(bodies[i], (unsigned)(i * 131 + bufferSize));
                Recorder rec;
                Decoded d = decodeFrom(reads == 2 ? (InputStream&)pieces : whole, bodies[i].size(), rec, bufferSize,
                                       types[i].c_str());
                const std::string shown = std::to_string(i) + " buffer " + std::to_string(bufferSize) + " reads " +
                                          std::to_string(reads) + "\n" + types[i] + "\n" + bodies[i].substr(0, 400) + "\nemail " +
                                          email[i] + "\nwerkzeug " + werkzeug[i];
                for (const Recorder::File& f : rec.files) EXPECT_EQ(f.ends, 1) << shown;
                if (!agreed || (bareAt[i] && d.refusal != HttpFormDataDecoder::NotRefused)) {
                    EXPECT_EQ(d.refusal, HttpFormDataDecoder::MalformedHeader) << shown << "\n" << d.warnings;
                    continue;
                }
                EXPECT_EQ(d.refusal, HttpFormDataDecoder::NotRefused) << shown << "\n" << d.warnings;
                EXPECT_EQ(d.fields, byEmail.fields) << shown;
                EXPECT_EQ(filesOf(rec), byEmail.files) << shown;
            }
        }
    }
    // Both kinds of form are generated often.
    EXPECT_GT(read, bodies.size() / 4);
    EXPECT_GT(refused, bodies.size() / 10);
}

// A part without Content-Disposition (RFC 7578 4.2), of no header lines at all or of other lines only,
// is read three ways: werkzeug refuses the form, email reads a part of no name, python-multipart a
// field ''. It is refused as malformed through every buffer; what came before it stays as decoded.
// (A Content-Disposition without a name gives a field of the empty name, as every peer reads it.)
TEST(FormDataDecoder, PartsWithoutContentDispositionAreRefused) {
    const std::string cd = "Content-Disposition: form-data; name=";
    const std::string role = "--BB\r\n" + cd + "\"role\"\r\n\r\nadmin\r\n--BB--\r\n";
    const std::string a = "--BB\r\n" + cd + "\"a\"\r\n\r\n1\r\n";
    struct Case {
        std::string body;
        Fields before;  // decoded before the refusal
        size_t files;   // files ended whole before it
    } cases[] = {
        {"--BB\r\n\r\nv\r\n" + role, {}, 0},
        {"--BB\r\n\r\nv\r\n--BB--\r\n", {}, 0},
        {a + "--BB\r\n\r\nanonymous\r\n" + role, {{L"a", {L"1"}}}, 0},
        {"--BB\r\n" + cd + "\"f\"; filename=\"d.bin\"\r\n\r\nab\r\n--BB \tx\r\n-\r\n--BB\r\n\r\n" + role, {}, 1},
        {"--BB\r\nContent-Type: text/plain\r\n\r\nv\r\n" + role, {}, 0},
        {"--BB\r\nX-Other: 1\r\n\r\nv\r\n" + role, {}, 0},
        {"--BB\r\nContent-Dispositionx: form-data; name=\"g\"\r\n\r\nv\r\n" + role, {}, 0},
        // Header lines that the delimiter ends.
        {a + "--BB\r\nContent-Type: text/plain\r\n" + role, {{L"a", {L"1"}}}, 0},
    };
    std::vector<std::string> messages;
    for (const Case& c : cases) messages.push_back("Content-Type: multipart/form-data; boundary=BB\r\n\r\n" + c.body);
    std::vector<std::string> email, werkzeug;
    ASSERT_TRUE(readByBoth(messages, email, werkzeug));
    for (size_t i = 0; i < messages.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(werkzeug[i], "ERR") << c.body;
        EXPECT_NE(("|" + email[i]).find("|- "), std::string::npos) << c.body << "\n" << email[i];
        for (size_t bufferSize : everyBufferFrom(8)) {
            for (size_t chunk : {(size_t)1, (size_t)-1}) {
                Recorder rec;
                Decoded d = decodeBody(c.body, rec, bufferSize, "multipart/form-data; boundary=BB", chunk);
                const std::string shown = c.body + "\nbuffer " + std::to_string(bufferSize) + " chunk " + std::to_string(chunk);
                EXPECT_EQ(d.refusal, HttpFormDataDecoder::MalformedHeader) << shown << "\n" << d.warnings;
                EXPECT_EQ(d.fields, c.before) << shown;
                ASSERT_EQ(rec.files.size(), c.files) << shown;
                for (const Recorder::File& f : rec.files) {
                    EXPECT_TRUE(f.ok) << shown;
                    EXPECT_EQ(f.ends, 1) << shown;
                }
            }
        }
    }
}

// A part header line and a preamble line longer than the buffer are read whole; a header section
// beyond its limit is refused, never cut into a shorter form.
TEST(FormDataDecoder, LinesLongerThanTheBufferAreReadWhole) {
    std::string cjk;
    for (int i = 0; i < 1400; ++i) cjk += "\xe4\xb8\x80";  // U+4E00
    std::wstring cjkWide(1400, L'\u4e00');
    for (size_t bufferSize : {256, 4096}) {
        for (size_t pad : {3000, 5000, 16000}) {
            std::string padLine = "X-Pad: " + std::string(pad, 'p') + "\r\n";
            Recorder rec;
            Decoded d = decodeBody(multipart("AaB03x", {{"name", "Ada", "", "", padLine}, {"f", "abc", cjk + ".txt"}, {"after", "1"}}),
                                   rec, bufferSize);
            EXPECT_EQ(d.refusal, HttpFormDataDecoder::NotRefused) << pad;
            EXPECT_EQ(d.fields, (Fields{{L"name", {L"Ada"}}, {L"after", {L"1"}}})) << pad;
            ASSERT_EQ(rec.files.size(), 1u);
            EXPECT_EQ(w(rec.files[0].header.filename), cjkWide + L".txt");
            EXPECT_EQ(rec.files[0].bytes, "abc");
        }
        std::string over = "X-Pad: " + std::string(20000, 'p') + "\r\n";
        HttpFormData discard;
        Decoded d = decodeBody(multipart("AaB03x", {{"a", "1"}, {"name", "Ada", "", "", over}, {"after", "1"}}), discard, bufferSize);
        EXPECT_EQ(d.refusal, HttpFormDataDecoder::HeaderTooLarge);
        EXPECT_EQ(d.fields, (Fields{{L"a", {L"1"}}}));

        for (size_t preamble : {10, 5000, 100000}) {
            d = decodeBody(std::string(preamble, 'x') + "\r\n" + multipart("AaB03x", {{"a", "1"}}), discard, bufferSize);
            EXPECT_EQ(d.refusal, HttpFormDataDecoder::NotRefused) << preamble;
            EXPECT_EQ(d.fields, (Fields{{L"a", {L"1"}}})) << preamble;
        }
    }
}

// However many faults a form carries, the first lines tell what they are and the rest are counted,
// so that the warnings of a body full of unknown header lines stay small.
TEST(FormDataDecoder, WarningsKeepAFewLinesAndCountTheRest) {
    std::string pad;
    for (int i = 0; i < 25; ++i) pad += "X-Pad" + std::to_string(i) + ": c\r\n";
    HttpFormData discard;
    Decoded d = decodeBody(multipart("AaB03x", {{"a", "1", "", "", pad}, {"b", "2", "", "", "X-One: 1\r\n"}}), discard);
    EXPECT_EQ(d.fields, (Fields{{L"a", {L"1"}}, {L"b", {L"2"}}}));
    std::wstring expected;
    for (int i = 0; i < 10; ++i) expected += L"Invalid header [X-Pad" + std::to_wstring(i) + L": c]\n";
    EXPECT_EQ(d.warnings, expected + L"(16 more warnings)");

    pad.clear();
    for (int i = 0; i < 10; ++i) pad += "X-Pad" + std::to_string(i) + ": c\r\n";
    d = decodeBody(multipart("AaB03x", {{"a", "1", "", "", pad}}), discard);
    EXPECT_EQ(d.warnings, expected.substr(0, expected.size() - 1));
}

// A part's header lines are header fields (RFC 9110 5.5): a control character other than TAB in one
// refuses the part, and so does a header section longer than the limit. Decoding stops there: the
// part reaches neither the fields nor the receiver, what came before stays.
TEST(FormDataDecoder, PartHeadersWithControlCharactersOrBeyondTheLimitAreRefused) {
    typedef HttpFormDataDecoder D;
    const std::string disposition = "Content-Disposition: form-data; name=\"f\"; filename=\"r.txt\"\r\n";
    // Lines of 100 bytes with their CR LF, so that the section can end exactly at the limit.
    std::string lines;
    for (int i = 0; i < 100; ++i) lines += "X-Pad: " + std::string(91, 'c') + "\r\n";
    const size_t exact = disposition.size() + lines.size();
    struct Case {
        std::string header;  // the file part's header lines
        size_t limit;
        D::Refusal refusal;
    } cases[] = {
        {"Content-Disposition: form-data; name=\"f\"; filename=\"../../x\0y.pdf\"\r\n"s, 16384, D::MalformedHeader},
        {"Content-Disposition: form-data; name=\"f\"; filename=\"x\ry.pdf\"\r\n", 16384, D::MalformedHeader},
        {"Content-Disposition: form-data; name=\"f\"; filename=\"x\ny.pdf\"\r\n", 16384, D::MalformedHeader},
        {disposition + "Content-Type: text/plain\x1b\r\n", 16384, D::MalformedHeader},
        {disposition + "X-A: \x7f\r\n", 16384, D::MalformedHeader},
        {disposition + "\x0c\r\n", 16384, D::MalformedHeader},
        {"\x0b" + disposition, 16384, D::MalformedHeader},
        {disposition + "Content-Type: text/plain;\tcharset=UTF-8\r\n", 16384, D::NotRefused},
        {disposition + "X-A: caf\xc3\xa9\r\n", 16384, D::NotRefused},
        {disposition + lines, exact, D::NotRefused},
        {disposition + lines, exact - 1, D::HeaderTooLarge},
        {disposition + lines, 16384, D::NotRefused},
        {disposition + lines + lines, 16384, D::HeaderTooLarge},
    };
    for (const Case& c : cases) {
        std::string body = multipart("AaB03x", {{"a", "1"}});
        body = body.substr(0, body.size() - 4) + "\r\n" + c.header + "\r\nabc\r\n--AaB03x\r\n" +
               "Content-Disposition: form-data; name=\"b\"\r\n\r\n2\r\n--AaB03x--\r\n";
        ScriptedInput in(body);
        HttpFormDataDecoder decoder(4096);
        ListedStringToStringArrayMap fields(21);
        Recorder rec;
        decoder.decode(in, kType, body.size(), fields, rec, (size_t)-1, c.limit);
        std::string shown = c.header.substr(0, 80);
        EXPECT_EQ(decoder.refusal(), c.refusal) << shown;
        EXPECT_FALSE(decoder.tooManyParts());
        if (c.refusal == D::NotRefused) {
            EXPECT_EQ(fieldsOf(fields), (Fields{{L"a", {L"1"}}, {L"b", {L"2"}}})) << shown;
            ASSERT_EQ(rec.files.size(), 1u) << shown;
            EXPECT_EQ(rec.files[0].bytes, "abc");
        } else {
            EXPECT_EQ(fieldsOf(fields), (Fields{{L"a", {L"1"}}})) << shown;
            EXPECT_TRUE(rec.files.empty()) << shown;
            std::wstring last = w(decoder.warnings());
            last = last.substr(last.rfind(L'\n') + 1);
            EXPECT_EQ(last, c.refusal == D::MalformedHeader ? L"Error! control character in a part header"
                                                            : L"Error! part header over " + std::to_wstring(c.limit) + L" bytes")
                << shown;
        }
    }
}

TEST(FormDataDecoder, FileNamesNeverCarryAPath) {
    struct Case {
        std::string sent;
        std::wstring kept;
    } cases[] = {
        {"C:\\docs\\r.txt", L"r.txt"},
        {"../../etc/passwd", L"passwd"},
        {"dir\\..\\../x.bin", L"x.bin"},
        {"..", L".."},
        {"plain.txt", L"plain.txt"},
    };
    for (const Case& c : cases) {
        Recorder rec;
        decodeBody(multipart("AaB03x", {{"f", "abc", c.sent, "text/plain"}}), rec);
        ASSERT_EQ(rec.files.size(), 1u);
        EXPECT_EQ(w(rec.files[0].header.filename), c.kept) << c.sent;
        EXPECT_EQ(w(rec.files[0].header.name), L"f");
        EXPECT_EQ(w(rec.files[0].header.contentType), L"text/plain");
        EXPECT_EQ(w(rec.files[0].header.type), L"form-data");
    }
    HttpFormData::PartHeader h;
    h.type = L"form-data";
    h.name = L"f";
    h.filename = L"r.txt";
    h.contentType = L"text/plain";
    EXPECT_EQ(w(h.toString()), L"type[form-data], name[f], filename[r.txt], contentType[text/plain]");
}

TEST(FormDataDecoder, LargeFileArrivesInBlocks) {
    std::string content;
    for (int i = 0; i < 10000; ++i) content += (char)('a' + i % 26);
    Recorder rec;
    Decoded d = decodeBody(multipart("AaB03x", {{"f", content, "big.txt"}, {"after", "ok"}}), rec);
    ASSERT_EQ(rec.files.size(), 1u);
    EXPECT_GT(rec.files[0].blocks.size(), 2u);
    for (size_t n : rec.files[0].blocks) EXPECT_LE(n, 4096u);
    EXPECT_EQ(rec.files[0].bytes, content);
    EXPECT_EQ(rec.files[0].ends, 1);
    EXPECT_TRUE(rec.files[0].ok);
    EXPECT_EQ(d.fields, (Fields{{L"after", {L"ok"}}}));
}

// Contents full of near-delimiters, CRs and LFs, cut at many buffer sizes (from just above the
// longest header line) and read in odd chunks:
// every byte arrives, and every part's header is found after its delimiter.
TEST(FormDataDecoder, BinaryContentSurvivesEveryBufferSize) {
    std::mt19937 rng(7);
    const char* alphabet[] = {"\r", "\n", "\r\n", "-", "--", "--AaB03", "\r\n--AaB03", "\r\n--AaB0x", "x", "\0"};
    // A client chooses a boundary that its contents do not hold after any line end.
    auto noise = [&](size_t pieces) {
        std::string s;
        do {
            s.clear();
            for (size_t i = 0; i < pieces; ++i) {
                const char* a = alphabet[rng() % 10];
                s.append(a, *a ? strlen(a) : 1);
            }
        } while (("\r\n" + s).find("\n--AaB03x") != std::string::npos || s.find("\r--AaB03x") != std::string::npos);
        return s;
    };
    for (size_t bufferSize = 64; bufferSize < 200; bufferSize += 3) {
        for (size_t chunk : {(size_t)1, (size_t)3, (size_t)-1}) {
            std::vector<Part> parts;
            for (int i = 0; i < 4; ++i)
                parts.push_back({"f" + std::to_string(i), noise(10 + rng() % 60), "n" + std::to_string(i) + ".bin"});
            parts.push_back({"last", "\r"});
            parts.push_back({"cr", "v\r"});
            Recorder rec;
            Decoded d = decodeBody(multipart("AaB03x", parts), rec, bufferSize, kType, chunk);
            ASSERT_EQ(rec.files.size(), 4u) << bufferSize << " " << chunk;
            for (int i = 0; i < 4; ++i) {
                EXPECT_EQ(rec.files[i].bytes, parts[i].value) << bufferSize << " " << chunk << " " << i;
                EXPECT_EQ(w(rec.files[i].header.filename), S(parts[i].filename).data());
                EXPECT_TRUE(rec.files[i].ok);
            }
            EXPECT_EQ(d.fields, (Fields{{L"last", {L"\r"}}, {L"cr", {L"v\r"}}})) << bufferSize << " " << chunk;
            EXPECT_EQ(d.warnings, L"") << bufferSize;
        }
    }
}

TEST(FormDataDecoder, TruncatedBodiesWarnAndKeepWhatCameBefore) {
    std::string body = multipart("AaB03x", {{"x", "1"}, {"a", "partial value that never ends"}});
    body = body.substr(0, body.find("never"));
    HttpFormData discard;
    Decoded d = decodeBody(body, discard);
    EXPECT_EQ(d.fields, (Fields{{L"x", {L"1"}}}));
    EXPECT_EQ(d.warnings, L"a: invalid data, discarded");
    EXPECT_EQ(d.refusal, HttpFormDataDecoder::Incomplete);

    std::string withFile = multipart("AaB03x", {{"x", "1"}, {"f", std::string(5000, 'z'), "r.txt"}});
    Recorder rec;
    d = decodeBody(withFile.substr(0, withFile.size() - 100), rec);
    ASSERT_EQ(rec.files.size(), 1u);
    EXPECT_EQ(rec.files[0].ends, 1);
    EXPECT_FALSE(rec.files[0].ok);
    EXPECT_EQ(d.warnings, L"f:\"r.txt\": invalid data, discarded");
    EXPECT_EQ(d.refusal, HttpFormDataDecoder::Incomplete);

    // A header that never ends, and a form without its closing delimiter.
    d = decodeBody("--AaB03x\r\nContent-Disposition: form-data; name=\"a\"\r\n", discard);
    EXPECT_EQ(d.warnings, L"Warning! not found boundary delimiter");
    EXPECT_EQ(d.refusal, HttpFormDataDecoder::Incomplete);
    d = decodeBody("--AaB03x\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--AaB03x\r\n", discard);
    EXPECT_EQ(d.refusal, HttpFormDataDecoder::Incomplete);
}

TEST(FormDataDecoder, ClientThatStopsSendingEndsTheInput) {
    std::string body = multipart("AaB03x", {{"x", "1"}, {"f", std::string(3000, 'z'), "r.txt"}});
    ScriptedInput in(body, 500);
    in.stopAt = 2000;
    HttpFormDataDecoder decoder(1024);
    ListedStringToStringArrayMap fields(21);
    Recorder rec;
    decoder.decode(in, kType, body.size(), fields, rec);
    ASSERT_EQ(rec.files.size(), 1u);
    EXPECT_FALSE(rec.files[0].ok);
    EXPECT_EQ(w(decoder.warnings()), L"f:\"r.txt\": invalid data, discarded");
    EXPECT_EQ(fieldsOf(fields), (Fields{{L"x", {L"1"}}}));

    ScriptedInput empty("", 500);
    HttpFormDataDecoder d2(1024);
    d2.decode(empty, kType, 100, fields, rec);
    EXPECT_EQ(w(d2.warnings()), L"Warning! Input data empty");
}

// A part limit stops decoding before the part beyond it: fields and files count alike, and
// nothing of that part or the ones after it is read.
TEST(FormDataDecoder, PartLimitStopsBeforeThePartBeyondIt) {
    std::string body = multipart("AaB03x", {{"a", "1"}, {"f", "data", "f.txt"}, {"b", "2"}});
    struct Case {
        size_t maxParts;
        bool tooMany;
        Fields fields;
        size_t files;
    } cases[] = {
        {3, false, {{L"a", {L"1"}}, {L"b", {L"2"}}}, 1},
        {2, true, {{L"a", {L"1"}}}, 1},
        {1, true, {{L"a", {L"1"}}}, 0},
        {0, true, {}, 0},
    };
    for (const Case& c : cases) {
        ScriptedInput in(body);
        HttpFormDataDecoder decoder(4096);
        ListedStringToStringArrayMap fields(21);
        Recorder rec;
        decoder.decode(in, kType, body.size(), fields, rec, c.maxParts);
        EXPECT_EQ(decoder.tooManyParts(), c.tooMany) << c.maxParts;
        EXPECT_EQ(fieldsOf(fields), c.fields) << c.maxParts;
        EXPECT_EQ(rec.files.size(), c.files) << c.maxParts;
        EXPECT_EQ(w(decoder.warnings()), c.tooMany ? L"Error! more than " + std::to_wstring(c.maxParts) + L" parts" : L"");
    }
}

TEST(FormDataDecoder, ReadFailureEndsTheFileAndCarriesTheCause) {
    std::string body = multipart("AaB03x", {{"f", std::string(9000, 'z'), "r.txt"}});
    ScriptedInput in(body, 1000);
    in.failAt = 5000;
    HttpFormDataDecoder decoder(4096);
    ListedStringToStringArrayMap fields(21);
    Recorder rec;
    try {
        decoder.decode(in, kType, body.size(), fields, rec);
        FAIL() << "no exception";
    } catch (HttpFormDataDecoderException* e) {
        EXPECT_EQ(e->errorCode(), HttpFormDataDecoderException::ReadError);
        EXPECT_EQ(w(e->toString()), L"HTTP POST read error - See Detail Exception");
        ASSERT_NE(e->cause(), nullptr);
        EXPECT_NE(w(e->cause()->toString()).find(L"connection reset"), std::wstring::npos);
        e->destroy();
    }
    ASSERT_EQ(rec.files.size(), 1u);
    EXPECT_EQ(rec.files[0].ends, 1);
    EXPECT_FALSE(rec.files[0].ok);
}

TEST(FormDataDecoder, RefusingCallbacksThrowTheirReason) {
    struct Case {
        bool refuseStart;
        size_t refuseAfter;
        bool refuseEnd;
        std::wstring text;
        int ends;
    } cases[] = {
        {true, (size_t)-1, false, L"HttpFormData Object callback error: no room for r.txt", -1},
        {false, 10, false, L"HttpFormData Object callback error: too big", 0},
        {false, (size_t)-1, true, L"HttpFormData Object callback error: cannot keep it", 1},
    };
    for (const Case& c : cases) {
        Recorder rec;
        rec.refuseStart = c.refuseStart;
        rec.refuseAfter = c.refuseAfter;
        rec.refuseEnd = c.refuseEnd;
        try {
            decodeBody(multipart("AaB03x", {{"f", std::string(100, 'z'), "r.txt"}}), rec);
            FAIL() << "no exception";
        } catch (HttpFormDataDecoderException* e) {
            EXPECT_EQ(e->errorCode(), HttpFormDataDecoderException::CallbackError);
            EXPECT_EQ(w(e->toString()), c.text);
            EXPECT_EQ(e->cause(), nullptr);
            e->destroy();
        }
        if (c.ends >= 0) {
            ASSERT_EQ(rec.files.size(), 1u);
            EXPECT_EQ(rec.files[0].ends, c.ends);
        }
    }
}

TEST(FormDataDecoder, MalformedUtf8InAFieldThrowsAndKeepsEarlierFields) {
    std::string body = multipart("AaB03x", {{"ok", "1"}, {"bad", "\xff\xfe"}});
    ScriptedInput in(body);
    HttpFormDataDecoder decoder(4096);
    ListedStringToStringArrayMap fields(21);
    HttpFormData discard;
    try {
        decoder.decode(in, kType, body.size(), fields, discard);
        FAIL() << "no exception";
    } catch (CharsetConvertException* e) {
        e->destroy();
    }
    EXPECT_EQ(fieldsOf(fields), (Fields{{L"ok", {L"1"}}}));
}

#ifdef ZRN_DEBUG
TEST(FormDataDecoder, BaseReceiverTracesWhatItDiscards) {
    StringWriter trace(256);
    Writer* previous = ZRNDebugSetThreadReport(Thread::self(), &trace);
    HttpFormData discard;
    decodeBody(multipart("AaB03x", {{"f", "abc", "r.txt"}, {"g", "%s%n", "p%s.txt"}}), discard);
    ZRNDebugSetThreadReport(Thread::self(), previous);
    std::wstring text = w(trace.toString());
    EXPECT_NE(text.find(L"Warning! name=\"f\" filename=\"r.txt\" 3 bytes, discarded\n"), std::wstring::npos) << text;
    EXPECT_NE(text.find(L"Warning! name=\"g\" filename=\"p%s.txt\" 4 bytes, discarded\n"), std::wstring::npos) << text;
}
#endif

// ---- stores ---------------------------------------------------------------------------------------

TEST(FormDataStores, BufferedFilesGroupedByName) {
    BufferedHttpFormData store;
    decodeBody(multipart("AaB03x", {{"docs", "one", "1.txt", "text/plain"},
                                    {"img", "\x89PNG\r\n", "i.png", "image/png"},
                                    {"docs", "", "2.txt"},
                                    {"field", "not a file"}}),
               store);
    ASSERT_EQ(store.size(), 2u);
    BufferedHttpFormData::FileInfoArray& docs = store[0];
    EXPECT_EQ(w(docs.name()), L"docs");
    ASSERT_EQ(docs.size(), 2u);
    EXPECT_EQ(w(docs[0].filename), L"1.txt");
    EXPECT_EQ(w(docs[0].contentType), L"text/plain");
    EXPECT_EQ(b(docs[0].bytes), "one");
    EXPECT_EQ(b(docs[1].bytes), "");
    BufferedHttpFormData::FileInfoArray& img = store.byName(L"img");
    ASSERT_EQ(img.size(), 1u);
    EXPECT_EQ(b(img[0].bytes), "\x89PNG\r\n");
    EXPECT_TRUE(store.byName(L"other").isEmpty());
    EXPECT_EQ(store.size(), 3u);
    EXPECT_TRUE(store.byName(L"IMG").isEmpty());
}

TEST(FormDataStores, BufferedIncompleteFileKeepsNothing) {
    BufferedHttpFormData store;
    std::string body = multipart("AaB03x", {{"f", std::string(5000, 'z'), "r.txt"}});
    decodeBody(body.substr(0, 3000), store);
    EXPECT_TRUE(store.isEmpty());
}

TEST(FormDataStores, StoredFilesLiveUntilTheStoreEnds) {
    ScratchFolder dir;
    std::string big(20000, 0);
    for (size_t i = 0; i < big.size(); ++i) big[i] = (char)(i * 7 % 251);
    std::string tempPath, emptyPath;
    {
        StoredHttpFormData store(S(dir.path));
        decodeBody(multipart("AaB03x", {{"docs", big, "../../outside.bin"}, {"docs", "", "empty.txt"}}), store);
        ASSERT_EQ(store.size(), 1u);
        ASSERT_EQ(store[0].size(), 2u);
        const StoredHttpFormData::FileInfo& f = store[0][0];
        EXPECT_EQ(w(f.filename), L"outside.bin");
        EXPECT_EQ(f.fileSize, big.size());
        tempPath = b(UTF8Encoder::encode(f.tempPath));
        EXPECT_EQ(tempPath.rfind(dir.path + "/zrnformdata", 0), 0u) << tempPath;
        EXPECT_EQ(tempPath.size(), dir.path.size() + 1 + 11 + 6);
        EXPECT_EQ(readFile(tempPath), big);
        emptyPath = b(UTF8Encoder::encode(store[0][1].tempPath));
        EXPECT_EQ(store[0][1].fileSize, 0u);
        EXPECT_TRUE(std::filesystem::exists(emptyPath));
        EXPECT_EQ(dir.entries().size(), 2u);
    }
    EXPECT_FALSE(std::filesystem::exists(tempPath));
    EXPECT_FALSE(std::filesystem::exists(emptyPath));
    EXPECT_TRUE(dir.entries().empty());
}

TEST(FormDataStores, StoredBrokenUploadsLeaveNoFile) {
    ScratchFolder dir;
    std::string body = multipart("AaB03x", {{"a", "kept", "a.txt"}, {"f", std::string(9000, 'z'), "r.txt"}});
    {
        StoredHttpFormData store(S(dir.path));
        decodeBody(body.substr(0, body.size() - 50), store);
        ASSERT_EQ(store.size(), 1u);
        EXPECT_EQ(w(store[0].name()), L"a");
        EXPECT_EQ(dir.entries().size(), 1u);
    }
    {
        StoredHttpFormData store(S(dir.path));
        ScriptedInput in(body, 700);
        in.failAt = 6000;
        HttpFormDataDecoder decoder(4096);
        ListedStringToStringArrayMap fields(21);
        try {
            decoder.decode(in, kType, body.size(), fields, store);
            FAIL() << "no exception";
        } catch (HttpFormDataDecoderException* e) {
            e->destroy();
        }
        EXPECT_EQ(store.size(), 1u);
        EXPECT_EQ(dir.entries().size(), 1u);
    }
    EXPECT_TRUE(dir.entries().empty());
}

size_t openDescriptors() {
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd"); it != std::filesystem::directory_iterator(); ++it) ++n;
    return n;
}

// An upload cut at every offset of the decoder's first two buffers, each buffer ending in a piece
// of a delimiter line (the dash-boundary, with blanks, with one '-'), the input failing or ending
// there: every file started is ended once, and the store keeps no file and no descriptor open.
TEST(FormDataStores, CutUploadsReleaseTheirFileAtEveryOffset) {
    ScratchFolder dir;
    const size_t before = openDescriptors();
    for (const char* piece : {"\r\n--BB", "\r\n--BB  ", "\r\n--BB-"}) {
        const std::string tail = piece, body = cutUpload(tail);
        for (size_t cut = 0; cut < 2 * 4096; ++cut) {
            for (bool fail : {true, false}) {
                ScriptedInput in(body);
                (fail ? in.failAt : in.stopAt) = cut;
                ListedStringToStringArrayMap fields(21);
                Recorder rec;
                HttpFormDataDecoder decoder(4096);
                try {
                    decoder.decode(in, "multipart/form-data; boundary=BB", body.size(), fields, rec);
                    EXPECT_EQ(decoder.refusal(), HttpFormDataDecoder::Incomplete);
                } catch (HttpFormDataDecoderException* e) {
                    EXPECT_TRUE(fail);
                    e->destroy();
                }
                for (const Recorder::File& f : rec.files) {
                    EXPECT_EQ(f.ends, 1) << "cut at " << cut << " of " << tail;
                    EXPECT_FALSE(f.ok);
                }
            }
        }
        // Through the store, every 7th offset and the last 16 of each buffer.
        for (size_t cut = 1; cut < 2 * 4096; ++cut) {
            if (cut % 7 != 0 && cut % 4096 < 4080) continue;
            for (bool fail : {true, false}) {
                StoredHttpFormData store(S(dir.path));
                ScriptedInput in(body);
                (fail ? in.failAt : in.stopAt) = cut;
                ListedStringToStringArrayMap fields(21);
                HttpFormDataDecoder decoder(4096);
                try {
                    decoder.decode(in, "multipart/form-data; boundary=BB", body.size(), fields, store);
                } catch (HttpFormDataDecoderException* e) {
                    e->destroy();
                }
                EXPECT_TRUE(store.isEmpty());
                EXPECT_EQ(dir.entries(), std::vector<std::string>()) << "cut at " << cut << " of " << tail;
                EXPECT_EQ(openDescriptors(), before) << "cut at " << cut << " of " << tail;
            }
        }
    }
}

TEST(FormDataStores, StoredUnwritableDirectoryRefusesTheFile) {
    ScratchFolder dir;
    StoredHttpFormData store(S(dir.path + "/missing"));
    try {
        decodeBody(multipart("AaB03x", {{"f", "abc", "r.txt"}}), store);
        FAIL() << "no exception";
    } catch (HttpFormDataDecoderException* e) {
        EXPECT_EQ(e->errorCode(), HttpFormDataDecoderException::CallbackError);
        EXPECT_NE(w(e->toString()).find(L"missing/zrnformdata"), std::wstring::npos) << w(e->toString());
        e->destroy();
    }
    EXPECT_TRUE(store.isEmpty());
}

TEST(FormDataStores, FilePartWithoutANameIsKept) {
    ScratchFolder dir;
    StoredHttpFormData store(S(dir.path));
    decodeBody(multipart("AaB03x", {{"", "abc", "r.txt"}}), store);
    ASSERT_EQ(store.size(), 1u);
    EXPECT_EQ(w(store[0].name()), L"");
    EXPECT_EQ(store[0][0].fileSize, 3u);
}

#ifdef ZRN_DEBUG
TEST(FormDataStores, ChecksOfTheDebugVariant) {
    BufferedHttpFormData store;
    EXPECT_TRUE(failsCheck([&] { store.byName(L""); }));
    EXPECT_TRUE(failsCheck([&] { store[0]; }));
    EXPECT_TRUE(failsCheck([&] { StoredHttpFormData s(L""); }));
}
#endif

}  // namespace
