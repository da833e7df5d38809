// Text templates: literal text with "$name" placeholders and named blocks marked by
// "<!-- $name -->" ... "<!-- /$name -->" comments; values are appended to the named
// nodes and the whole is written to a Writer.
#pragma once

#include "zrn/HashMapT.h"
#include "zrn/List.h"
#include "zrn/ListT.h"
#include "zrn/Object.h"
#include "zrn/String.h"

#include <memory>

namespace ZRN_NS {

class Regex;
class Writer;
class SQLField;
class SQLFields;
class StringStringArray;

// A literal text node has an empty name and its text as its one value; a placeholder
// node is named and holds the values appended to it.
struct ZRN_EXPORT TextNode {
    String name;
    StringList values;

    TextNode() {}
    TextNode(const TextNode& other) : name(other.name), values(other.values) {}
    // The name, then the values.
    TextNode& operator=(const TextNode& other) {
        name = other.name;
        values = other.values;
        return *this;
    }
};

class ZRN_EXPORT TextTemplate : public Object {
public:
    typedef List<TextNode> NodeList;
    typedef HashMap<String, TextTemplate, HashFun<String>> BlockMap;

    TextTemplate();
    explicit TextTemplate(const String& text);
    TextTemplate(const TextTemplate& other);
    TextTemplate& operator=(const TextTemplate& other);
    ~TextTemplate() override;

    // Appends the nodes of text; earlier nodes stay. Blocks nest at most 100 deep: a deeper one
    // throws ParseException* (debug builds fail a check instead). Time grows with the text's length;
    // the block map is sized for the blocks of the first parse that gives a template any.
    void parse(const String& text);
    // Replaces the block name by a template parsed from text; adds no node.
    void parse(const String& name, const String& text);
    void clear();
    // Empties every placeholder here and in every block; literal text stays.
    void reset();
    // Removes the nodes called name; with NULL every placeholder node.
    void erase(const wchar_t* name);

    // Each returns the number of nodes filled; assign first empties a node that has values.
    int append(const String& name, const String& value) { return append(name, value, false); }
    int append(const String& name, const wchar_t* value) { return append(name, String(value), false); }
    int append(const String& name, const TextTemplate& source) { return append(name, source, false); }
    // Renders the block name (made empty when missing) into the placeholders name.
    int append(const String& name) { return append(name, false); }
    int append(const StringStringArray& pairs) { return append(pairs, false); }
    // Every field of the current row, by its name.
    int append(SQLFields& fields, const String& nullText) { return append(fields, nullText, false); }
    int assign(const String& name, const String& value) { return append(name, value, true); }
    int assign(const String& name, const wchar_t* value) { return append(name, String(value), true); }
    int assign(const String& name, const TextTemplate& source) { return append(name, source, true); }
    int assign(const String& name) { return append(name, true); }
    int assign(const StringStringArray& pairs) { return append(pairs, true); }
    int assign(SQLFields& fields, const String& nullText) { return append(fields, nullText, true); }

    void showEmptyName(bool show, bool recursive);
    void printTo(Writer& out) const;

    // The block name, made empty when missing.
    TextTemplate& operator[](const String& name);
    // The block name, or NULL.
    TextTemplate* atP(const String& name) const;
    // With block: whether a block name exists; else whether a node is called name.
    bool exists(const String& name, bool block) const;

    const std::type_info& typeInfo() const override;

protected:
    // The range [begin, end) of text.
    void parse(const String& text, size_t begin, size_t end);
    void parseHelper(const String& text, size_t begin, size_t end);

    int append(const String& name, const String& value, bool replace);
    int append(const String& name, const TextTemplate& source, bool replace);
    int append(const String& name, bool replace);
    int append(const StringStringArray& pairs, bool replace);
    int append(SQLFields& fields, const String& nullText, bool replace);

    // The null text for a NULL or empty value, else the field's text.
    virtual String onSQLFieldValue(SQLField& field, const String& nullText);

private:
    struct __Scanner;
    void __scan(const String& text, size_t begin, size_t end);
    void __scan(__Scanner& scanner, const String& text, size_t begin, size_t end, unsigned depth);
    void __parseHelper(Regex& placeholder, unsigned flags, const String& text, size_t begin, size_t end);
    int __fill(const String& name, const StringList& values, bool replace);
    void __render(StringList& out) const;
    // Exchanges the contents of two templates.
    void __swap(TextTemplate& other);
    // The placeholder nodes by name, made by the first fill after the nodes changed.
    struct __NameIndex;

    NodeList* __nodes;
    BlockMap* __blocks;
    bool __showEmptyName;
    std::unique_ptr<__NameIndex> __index;
};

ZRN_EXPORT Writer& operator<<(Writer& out, const TextTemplate& tpl);

}  // namespace ZRN_NS
