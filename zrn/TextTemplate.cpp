#define ZRN_SOURCE_FILE "zrn/TextTemplate"
#include "zrn/TextTemplate.h"

#include "zrn/Exception.h"
#include "zrn/Regex.h"
#include "zrn/SQLField.h"
#include "zrn/SQLQuery.h"
#include "zrn/StringStringArray.h"
#include "zrn/Writer.h"

#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ZRN_NS {

namespace {

// Block markers and placeholders, POSIX extended grammar.
const wchar_t BLOCK_BEGIN[] = L"<!--[\t\v\f ]*\\$[a-zA-Z0-9_]+[\t\v\f ]*-->[\t\v\f \r\n]*";
const wchar_t BLOCK_END_HEAD[] = L"<!--[\t\v\f ]*/[\t\v\f ]*\\$";
const wchar_t BLOCK_END_TAIL[] = L"[\t\v\f ]*-->[\t\v\f \r\n]*";
const wchar_t PLACEHOLDER[] = L"\\$[a-zA-Z0-9_]+";
// Blocks nest at most this deep: every operation on a template walks its blocks by recursion.
const unsigned MAX_BLOCK_DEPTH = 100;

bool isNameChar(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_';
}

bool isPlaceholder(const TextNode& node) { return !node.name.isEmpty(); }

}  // namespace

struct TextTemplate::__NameIndex {
    std::unordered_map<std::wstring, std::vector<TextNode*>> nodes;
};

TextTemplate::TextTemplate()
    : __nodes(ZRN_NEW NodeList()), __blocks(NULL), __showEmptyName(false) {
    try {
        __blocks = ZRN_NEW BlockMap(21);
    } catch (...) {
        __nodes->destroy();
        throw;
    }
}

TextTemplate::TextTemplate(const String& text) : TextTemplate() { parse(text); }

TextTemplate::TextTemplate(const TextTemplate& other) : TextTemplate() {
    __showEmptyName = other.__showEmptyName;
    *__nodes = *other.__nodes;
    *__blocks = *other.__blocks;
}

// other may live inside this template (one of its blocks) or hold it: it is copied whole before
// anything here changes.
TextTemplate& TextTemplate::operator=(const TextTemplate& other) {
    if (&other == this) return *this;
    TextTemplate copy(other);
    __swap(copy);
    return *this;
}

TextTemplate::~TextTemplate() {
    __nodes->destroy();
    __blocks->destroy();
}

void TextTemplate::__swap(TextTemplate& other) {
    std::swap(__nodes, other.__nodes);
    std::swap(__blocks, other.__blocks);
    std::swap(__showEmptyName, other.__showEmptyName);
    std::swap(__index, other.__index);
}

const std::type_info& TextTemplate::typeInfo() const { return typeid(TextTemplate); }

void TextTemplate::parse(const String& text) { parse(text, 0, text.length()); }

void TextTemplate::parse(const String& name, const String& text) {
    ZRN_ASSERT(!name.isEmpty());
    if (__blocks->find(name) != __blocks->end()) {
        ZRN_TRACE(L"Warning - exist %ls ==> replaced\n", name.data());
        __blocks->erase(name);
    }
    (*__blocks)[name].parse(text);
}

// A failure is reported to the caller: a template cut short must not pass for a whole one.
void TextTemplate::parse(const String& text, size_t begin, size_t end) {
    try {
        __scan(text, begin, end);
    } catch (Exception* e) {
        ZRN_TRACE(L"%ls\n", e->toString().data());
#ifdef ZRN_DEBUG
        e->destroy();
        ZRN_ASSERT(!"template parse failed");
#endif
        throw;
    }
}

// What one parse needs throughout: the compiled patterns, the match flags of the text (checked once
// for all its searches), and every end marker of the text found
// in one search beforehand, by name, so that a begin marker costs no pattern and no search of its
// own. Blocks are parsed in text order, so each name's markers are passed once.
struct TextTemplate::__Scanner {
    struct Ends {
        std::vector<std::pair<size_t, size_t>> at;  // [start, end) of each, in text order
        size_t next = 0;                            // the first one not before the current block
    };

    Regex beginMarker;
    Regex placeholder;
    unsigned flags;
    std::unordered_map<std::wstring, Ends> ends;

    __Scanner(const String& text, size_t begin, size_t end)
        : beginMarker(BLOCK_BEGIN, (size_t)-1, 0), placeholder(PLACEHOLDER, (size_t)-1, 0),
          flags(__regex_text_flags(text.data() + begin, text.data() + end)) {
        Regex endMarker(String(BLOCK_END_HEAD) + L"([a-zA-Z0-9_]+)" + BLOCK_END_TAIL, 0);
        Regex::MatchResults m;
        const wchar_t* base = text.data();
        for (size_t pos = begin; pos < end && endMarker.search(base + pos, base + end, m, flags);) {
            std::wstring name(m[1].first, m[1].second);
            ends[name].at.emplace_back(m[0].first - base, m[0].second - base);
            pos = m[0].second - base;
        }
    }

    // The first end marker of name that starts at or after from and ends by end.
    const std::pair<size_t, size_t>* endOf(const String& name, size_t from, size_t end) {
        auto found = ends.find(std::wstring(name.data(), name.length()));
        if (found == ends.end()) return NULL;
        Ends& e = found->second;
        while (e.next < e.at.size() && e.at[e.next].first < from) ++e.next;
        return e.next < e.at.size() && e.at[e.next].second <= end ? &e.at[e.next] : NULL;
    }
};

void TextTemplate::__scan(const String& text, size_t begin, size_t end) {
    __index.reset();
    __Scanner scanner(text, begin, end);
    __scan(scanner, text, begin, end, 0);
}

// A block met here is a new template or one just cleared: it has no index to drop.
void TextTemplate::__scan(__Scanner& scanner, const String& text, size_t begin, size_t end, unsigned depth) {
    // The blocks of this level are parsed aside and entered together, so that an empty block map is
    // first sized for all of them: a map of fixed size holding many blocks turns each lookup into a walk.
    std::list<std::pair<String, TextTemplate>> blocks;
    std::unordered_map<std::wstring, TextTemplate*> byName;
    auto enter = [&] {
        if (__blocks->isEmpty() && blocks.size() > __blocks->bucketSize()) __blocks->initBuckets(blocks.size());
        for (auto& block : blocks) {
            if (__blocks->find(block.first) != __blocks->end()) {
                ZRN_TRACE(L"Warning - exists %ls ==> replaced\n", block.first.data());
                __blocks->erase(block.first);
            }
            (*__blocks)[block.first].__swap(block.second);
        }
    };
    const wchar_t* base = text.data();
    Regex::MatchResults m;
    size_t pos = begin;
    try {
        while (pos < end && scanner.beginMarker.search(base + pos, base + end, m, scanner.flags)) {
            size_t markBegin = m[0].first - base;
            size_t markEnd = m[0].second - base;
            const wchar_t* nameBegin = base + text.indexOf(L'$', markBegin) + 1;
            const wchar_t* nameEnd = nameBegin;
            while (isNameChar(*nameEnd)) ++nameEnd;
            String name(nameBegin, nameEnd);

            __parseHelper(scanner.placeholder, scanner.flags, text, pos, markBegin);
            const std::pair<size_t, size_t>* close = scanner.endOf(name, markEnd, end);
            if (close == NULL) {
                pos = markEnd;
                continue;
            }
            if (depth >= MAX_BLOCK_DEPTH)
                throw ZRN_NEW ParseException(
                    String::format(L"template blocks nested more than %u deep", MAX_BLOCK_DEPTH), markBegin);
            TextTemplate*& block = byName[std::wstring(name.data(), name.length())];
            if (block != NULL) {
                ZRN_TRACE(L"Warning - exists %ls ==> replaced\n", name.data());
                block->clear();
            } else {
                blocks.emplace_back();
                blocks.back().first = name;
                block = &blocks.back().second;
            }
            TextNode placeholder;
            placeholder.name = name;
            __nodes->addTail(placeholder);
            size_t closeBegin = close->first, closeEnd = close->second;
            block->__scan(scanner, text, markEnd, closeBegin, depth + 1);
            pos = closeEnd;
        }
        if (pos < end) __parseHelper(scanner.placeholder, scanner.flags, text, pos, end);
    } catch (...) {
        // What was parsed stays, as it would had the blocks been entered one by one.
        enter();
        throw;
    }
    enter();
}

void TextTemplate::parseHelper(const String& text, size_t begin, size_t end) {
    __index.reset();
    Regex placeholder(PLACEHOLDER, (size_t)-1, 0);
    __parseHelper(placeholder, __regex_text_flags(text.data() + begin, text.data() + end), text, begin, end);
}

// flags: the match flags of [begin, end) (__regex_text_flags).
void TextTemplate::__parseHelper(Regex& placeholder, unsigned flags, const String& text, size_t begin, size_t end) {
    const wchar_t* base = text.data();
    Regex::MatchResults m;
    size_t pos = begin;
    TextNode node;
    while (pos < end && placeholder.search(base + pos, base + end, m, flags)) {
        size_t at = m[0].first - base;
        if (at > pos) {
            node.name.clear();
            node.values.clear();
            node.values.addTail(String(base + pos, base + at));
            __nodes->addTail(node);
        }
        node.name.assign(m[0].first + 1, m[0].second);
        node.values.clear();
        __nodes->addTail(node);
        pos = m[0].second - base;
    }
    if (pos < end) {
        node.name.clear();
        node.values.clear();
        node.values.addTail(String(base + pos, base + end));
        __nodes->addTail(node);
    }
}

void TextTemplate::clear() {
    __index.reset();
    __nodes->clear();
    for (BlockMap::Iterator it = __blocks->begin(); it != __blocks->end(); ++it) (*it).value.clear();
    __blocks->clear();
}

void TextTemplate::reset() {
    for (NodeList::Iterator it = __nodes->begin(); it != __nodes->end(); ++it) {
        if (isPlaceholder(*it)) (*it).values.clear();
    }
    for (BlockMap::Iterator it = __blocks->begin(); it != __blocks->end(); ++it) (*it).value.reset();
}

void TextTemplate::erase(const wchar_t* name) {
    __index.reset();
    NodeList::Iterator it = __nodes->begin();
    while (it != __nodes->end()) {
        const TextNode& node = *it;
        if (name == NULL ? isPlaceholder(node) : node.name == name)
            it = __nodes->erase(it);
        else
            ++it;
    }
}

// Placeholders only: literal text nodes have no name and are never filled.
int TextTemplate::__fill(const String& name, const StringList& values, bool replace) {
    if (name.isEmpty()) return 0;
    if (!__index) {
        std::unique_ptr<__NameIndex> index(new __NameIndex);
        for (NodeList::Iterator it = __nodes->begin(); it != __nodes->end(); ++it)
            if (isPlaceholder(*it)) index->nodes[std::wstring((*it).name.data(), (*it).name.length())].push_back(&*it);
        __index = std::move(index);
    }
    auto found = __index->nodes.find(std::wstring(name.data(), name.length()));
    if (found == __index->nodes.end()) return 0;
    int filled = 0;
    for (TextNode* node : found->second) {
        if (replace && !node->values.isEmpty()) node->values.clear();
        node->values.insert(node->values.end(), values.begin(), values.end());
        ++filled;
    }
    return filled;
}

int TextTemplate::append(const String& name, const String& value, bool replace) {
    StringList values;
    values.addTail(value);
    return __fill(name, values, replace);
}

// The source is rendered once, before any target node changes, so that a template
// rendered into itself sees its own nodes as they were.
int TextTemplate::append(const String& name, const TextTemplate& source, bool replace) {
    ZRN_ASSERT(&source != this);
    ZRN_ASSERT(!name.isEmpty());
    StringList values;
    source.__render(values);
    return __fill(name, values, replace);
}

int TextTemplate::append(const String& name, bool replace) {
    return append(name, (*this)[name], replace);
}

int TextTemplate::append(const StringStringArray& pairs, bool replace) {
    int filled = 0;
    for (size_t i = 0; i < pairs.size(); ++i) filled += append(pairs[i].first, pairs[i].second, replace);
    return filled;
}

int TextTemplate::append(SQLFields& fields, const String& nullText, bool replace) {
    int filled = 0;
    for (size_t i = 0; i < fields.count(); ++i) {
        SQLField& field = fields[i];
        filled += append(field.name(), onSQLFieldValue(field, nullText), replace);
    }
    return filled;
}

String TextTemplate::onSQLFieldValue(SQLField& field, const String& nullText) {
    if (field.isNull() || field.dataSize() == 0) return nullText;
    return field.asString();
}

void TextTemplate::__render(StringList& out) const {
    for (NodeList::ConstIterator it = __nodes->begin(); it != __nodes->end(); ++it) {
        const TextNode& node = *it;
        if (!node.values.isEmpty()) {
            out.insert(out.end(), node.values.begin(), node.values.end());
        } else if (__showEmptyName) {
            ZRN_ASSERT(!node.name.isEmpty());
            out.addTail(L'$' + node.name);
        }
    }
}

void TextTemplate::showEmptyName(bool show, bool recursive) {
    __showEmptyName = show;
    if (!recursive) return;
    for (BlockMap::Iterator it = __blocks->begin(); it != __blocks->end(); ++it)
        (*it).value.showEmptyName(show, true);
}

void TextTemplate::printTo(Writer& out) const {
    for (NodeList::ConstIterator it = __nodes->begin(); it != __nodes->end(); ++it) {
        const TextNode& node = *it;
        if (!node.values.isEmpty()) {
            for (StringList::ConstIterator v = node.values.begin(); v != node.values.end(); ++v) out << *v;
        } else if (__showEmptyName) {
            out << L"$" << node.name;
        }
    }
}

TextTemplate& TextTemplate::operator[](const String& name) { return (*__blocks)[name]; }

TextTemplate* TextTemplate::atP(const String& name) const {
    BlockMap::Iterator it = __blocks->find(name);
    return it == __blocks->end() ? NULL : &(*it).value;
}

bool TextTemplate::exists(const String& name, bool block) const {
    if (block) return atP(name) != NULL;
    for (NodeList::ConstIterator it = __nodes->begin(); it != __nodes->end(); ++it) {
        if ((*it).name == name) return true;
    }
    return false;
}

Writer& operator<<(Writer& out, const TextTemplate& tpl) {
    tpl.printTo(out);
    return out;
}

}  // namespace ZRN_NS
