// Compiled regular expressions (POSIX extended grammar) and their exception.
#pragma once

#include <cstddef>

#include "zrn/Config.h"
#include "zrn/Exception.h"
#include "zrn/RegexEngine.h"
#include "zrn/String.h"

namespace ZRN_NS {

class StringArray;

// A pattern that does not compile, or an engine failure while matching: "type:message".
class ZRN_EXPORT RegexException : public Exception {
public:
    RegexException(const char* type, const char* what);
    virtual ~RegexException();
    virtual String toString() const override;
    virtual const std::type_info& typeInfo() const override;

private:
    String __message;
};

class ZRN_EXPORT Regex {
public:
    // Sub-match records of one successful match; record 0 is the whole match.
    class ZRN_EXPORT MatchResults {
    public:
        MatchResults() : __results(NULL), __count(0) {}
        ~MatchResults();
        MatchResults(const MatchResults&) = delete;
        MatchResults& operator=(const MatchResults&) = delete;

        size_t size() const { return __count; }
        const match_result& operator[](size_t i) const;

    private:
        friend class Regex;
        void attach(match_result* _results, size_t count);

        match_result* __results;
        size_t __count;
    };

    Regex() : __handle(NULL) {}
    Regex(const wchar_t* pattern, size_t length, unsigned flags);
    Regex(const String& pattern, unsigned flags);
    ~Regex();
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // A failed compile keeps the previous pattern in force.
    void compile(const wchar_t* pattern, size_t length, unsigned flags);
    void compile(const String& pattern, unsigned flags) { compile(pattern.data(), pattern.length(), flags); }

    bool search(const wchar_t* begin, const wchar_t* end, unsigned flags);
    bool match(const wchar_t* begin, const wchar_t* end, unsigned flags);
    // On success the records replace those of results; on failure results stay as they were.
    bool search(const wchar_t* begin, const wchar_t* end, MatchResults& results, unsigned flags);
    bool match(const wchar_t* begin, const wchar_t* end, MatchResults& results, unsigned flags);
    bool search(const String& s, unsigned flags) { return search(s.data(), s.data() + s.length(), flags); }
    bool match(const String& s, unsigned flags) { return match(s.data(), s.data() + s.length(), flags); }
    bool search(const String& s, MatchResults& results, unsigned flags) {
        return search(s.data(), s.data() + s.length(), results, flags);
    }
    bool match(const String& s, MatchResults& results, unsigned flags) {
        return match(s.data(), s.data() + s.length(), results, flags);
    }

    // At most limit matches replaced by the literal replacement.
    String replace(const String& s, const String& replacement, size_t limit);
    // Appends the pieces to result and returns its size.
    size_t split(const wchar_t* _begin, const wchar_t* _end, StringArray& result, size_t limit);
    size_t split(const String& s, StringArray& result, size_t limit) {
        return split(s.data(), s.data() + s.length(), result, limit);
    }

    // One-shot search of the whole texts, ECMAScript grammar.
    static bool test(const wchar_t* _regex, const wchar_t* _string, bool icase);
    static bool test(const char* _regex, const char* _string, bool icase);

private:
    // Attaches the records of a successful match; false when there was none.
    static bool __keep(MatchResults& results, match_result* records, size_t n);

    void* __handle;
};

}  // namespace ZRN_NS
