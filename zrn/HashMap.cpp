/*
 * Holds the out-of-line parts of the hash-map family: the bucket-count table, the two string
 * hashes, the entry printers that toString uses, and one explicit instantiation of each
 * __HashMapCore specialization that the header declares extern. ZRNGetNextPrimNumber sets the
 * bucket count at construction and in initBuckets. __HashChains::bucketIndex reduces the hashes
 * modulo that count.
 */
#include "zrn/HashMap.h"

namespace ZRN_NS {

static const uint64_t __prim_numbers[28] = {
    13ULL,        23ULL,        53ULL,        97ULL,        193ULL,       389ULL,
    769ULL,       1543ULL,      3079ULL,      6151ULL,      12289ULL,     24593ULL,
    49157ULL,     98317ULL,     196613ULL,    393241ULL,    786433ULL,    1572869ULL,
    3145739ULL,   6291469ULL,   12582917ULL,  25165843ULL,  50331653ULL,  100663319ULL,
    201326611ULL, 402653189ULL, 805306457ULL, 1610612741ULL,
};

// Returns the first entry strictly greater than n, so a hint of 0 yields 13 and a hint of 13
// yields 23. Any hint at or above the last entry gets that entry, 1610612741.
size_t ZRNGetNextPrimNumber(size_t n) {
    for (uint64_t prime : __prim_numbers) {
        if (prime > n) return static_cast<size_t>(prime);
    }
    return static_cast<size_t>(__prim_numbers[27]);
}

// Text is hashed by UTF-16 code units: a character beyond U+FFFF counts as its two
// surrogates, so keys land in the same buckets as on a 16-bit wchar_t.
unsigned int __wide_string_hashKey(const wchar_t* text) {
    // Each step is hash*5 plus the unit, wrapping modulo 2^32; "ab" gives 97*5+98 = 583.
    uint32_t hash = 0;
    for (; *text != L'\0'; ++text) {
        uint32_t c = static_cast<uint32_t>(*text);
        // For example U+1F600 becomes 0xF600 and is hashed as the units 0xD83D then 0xDE00.
        if (c > 0xFFFF && c <= 0x10FFFF) {
            c -= 0x10000;
            hash = hash * 5 + (0xD800 + (c >> 10));
            hash = hash * 5 + (0xDC00 + (c & 0x3FF));
        } else {
            hash = hash * 5 + c;
        }
    }
    return hash;
}

unsigned int __byte_string_hashKey(const char* text) {
    uint32_t hash = 0;
    // The cast to unsigned char makes a byte above 0x7F add 128..255, whether char is signed or
    // not.
    for (; *text != '\0'; ++text) hash = hash * 5 + static_cast<unsigned char>(*text);
    return hash;
}

void __StringToStringEntry::print(StringBuilder& sb, const String& key, const String& value) {
    sb.format(L"{\"%ls\", \"%ls\"}", key.data(), value.data());
}

void __StringToPointerEntry::print(StringBuilder& sb, const String& key, const void* value) {
    sb.format(L"{\"%ls\", %p}", key.data(), value);
}

void __IntToPointerMapTraits::print(StringBuilder& sb, int key, const void* value) {
    sb.format(L"{%d, %p}", key, value);
}

// These are the definitions behind the extern template declarations, so the maps' code is compiled
// once here.
template class __HashMapCore<String, String, __StringToStringMapTraits>;
template class __HashMapCore<String, void*, __StringToPointerMapTraits>;
template class __HashMapCore<int, void*, __IntToPointerMapTraits>;

const std::type_info& StringToStringMap::typeInfo() const { return typeid(StringToStringMap); }
const std::type_info& StringToPointerMap::typeInfo() const { return typeid(StringToPointerMap); }
const std::type_info& IntToPointerMap::typeInfo() const { return typeid(IntToPointerMap); }

}  // namespace ZRN_NS
