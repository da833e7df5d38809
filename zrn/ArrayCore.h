// The dynamic array written once over its element type; StringArray, ByteStringArray,
// PointerArray and StringStringArray are thin classes on top of it, each instantiated once.
//
// Traits gives: Self (the named class on top), Arg (how values are passed in), Value (what
// the const operator[] returns), SOURCE, PRINTS, construct, assign, destroy, equal and print.
//
// The block grows to exactly the slots an operation needs, and elements move between slots
// as raw bytes, so an element type must stay valid when relocated byte for byte.
#pragma once

#include <concepts>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <typeinfo>

#include "zrn/ContainerTraits.h"
#include "zrn/DebugMemory.h"
#include "zrn/Object.h"
#include "zrn/String.h"
#include "zrn/StringBuilder.h"

namespace ZRN_NS {

// Whether a type may be moved by copying its bytes. Trivially copyable types may; the
// library's strings hold nothing but a pointer to their shared buffer, so they may too.
template <class T>
struct __BytewiseRelocatable : std::bool_constant<std::is_trivially_copyable_v<T>> {};
template <>
struct __BytewiseRelocatable<String> : std::true_type {};
template <>
struct __BytewiseRelocatable<ByteString> : std::true_type {};

template <class T, class Traits>
class __ArrayCore : public Object {
    static_assert(__BytewiseRelocatable<T>::value, "array elements are relocated as raw bytes");
    // Values are copied before the block may move, so they must not dangle.
    using Held = std::remove_cv_t<std::remove_reference_t<typename Traits::Arg>>;

public:
    using Self = typename Traits::Self;
    using Arg = typename Traits::Arg;
    using Value = typename Traits::Value;

    // One allocation: the two counts, then exactly capacity slots.
    struct Buffer {
        uint64_t count;
        uint64_t capacity;
        T* data() { return reinterpret_cast<T*>(this + 1); }
    };

    explicit __ArrayCore(size_t _size = 0) : __pData(NULL) { resize(_size); }

    __ArrayCore(const __ArrayCore& other) : Object(), __pData(NULL) { operator=(other); }

    virtual ~__ArrayCore() {
        if (__pData == NULL) return;
        clear();
        __free(__buf());
    }

    const __ArrayCore& operator=(const __ArrayCore& other) {
        if (&other == this) return *this;
        resize(other.size());
        for (size_t i = 0; i < other.size(); ++i) Traits::assign(__pData[i], other.__pData[i]);
        return *this;
    }

    void clear() {
        destructElements(__pData, size());
        __size() = 0;
    }

    void shrink() {
        if (__size() < __maxSize()) __reallocate(size());
    }

    void resize(size_t _size) {
        size_t count = 0;
        if (__pData != NULL) {
            count = size();
            if (_size == count) return;
            if (_size < count) {
                destructElements(__pData + _size, count - _size);
                __size() = _size;
                return;
            }
        }
        if (__pData == NULL || __maxSize() < _size) {
            __reallocate(_size);
            std::memset(static_cast<void*>(__pData + count), 0, (_size - count) * sizeof(T));
        }
        constructElements(__pData + count, _size - count);
        __size() = _size;
    }

    virtual String toString() const override {
        if constexpr (!Traits::PRINTS) {
            return Object::toString();
        } else {
            return __braceJoin(begin(), end(), &Traits::print);
        }
    }

    Self& insert(size_t _index, Arg value) {
        ZRN_ASSERT_AT(Traits::SOURCE, __pData != __null);
        ZRN_ASSERT_AT(Traits::SOURCE, _index <= size());
        Held copy = value;  // value may live in this block
        size_t count = size();
        if (__maxSize() < count + 1) __reallocate(count + 1);
        std::memmove(static_cast<void*>(__pData + _index + 1), static_cast<const void*>(__pData + _index),
                     (count - _index) * sizeof(T));
        constructElements(__pData + _index, 1);
        __size() = count + 1;
        Traits::assign(__pData[_index], copy);
        return self();
    }

    // Returns the element after the inserted one, in the block as it is now.
    T* insert(T* _pos, Arg value) {
        ZRN_ASSERT_AT(Traits::SOURCE, begin() <= _pos);
        ZRN_ASSERT_AT(Traits::SOURCE, _pos <= end());
        size_t i = size_t(_pos - __pData);
        insert(i, value);
        return __pData + i + 1;
    }

    // A literal index such as 0 is as close to a null position as to size_t: indexes of
    // any integer type go to the size_t forms.
    template <std::integral I>
    Self& insert(I _index, Arg value) {
        return insert(size_t(_index), value);
    }

    Self& add(Arg value) { return insert(size(), value); }

    // other may be this array: it is read through its current block at every step.
    Self& add(const __ArrayCore& other) {
        size_t extra = other.size();
        if (extra == 0) return self();
        size_t count = size(), total = count + extra;
        if (__maxSize() < total) __reallocate(total);
        constructElements(__pData + count, extra);
        for (size_t i = 0; i < extra; ++i) Traits::assign(__pData[count + i], other.__pData[i]);
        __size() = total;
        __maxSize() = total;
        return self();
    }

    Self& erase(size_t _index, size_t _size) {
        ZRN_ASSERT_AT(Traits::SOURCE, _index + _size <= size());
        if (_size == 0) return self();
        destructElements(__pData + _index, _size);
        std::memmove(static_cast<void*>(__pData + _index), static_cast<const void*>(__pData + _index + _size),
                     (size() - _index - _size) * sizeof(T));
        __size() -= _size;
        return self();
    }

    Self& erase(size_t _index) {
        ZRN_ASSERT_AT(Traits::SOURCE, _index < size());
        return erase(_index, 1);
    }

    template <std::integral I>
    Self& erase(I _index) {
        return erase(size_t(_index));
    }
    template <std::integral I, std::integral J>
    Self& erase(I _index, J _size) {
        return erase(size_t(_index), size_t(_size));
    }

    T* erase(T* _pos) {
        ZRN_ASSERT_AT(Traits::SOURCE, begin() <= _pos);
        ZRN_ASSERT_AT(Traits::SOURCE, _pos < end());
        size_t i = size_t(_pos - __pData);
        erase(i, 1);
        return __pData + i;
    }

    T* erase(T* _first, T* _last) {
        ZRN_ASSERT_AT(Traits::SOURCE, begin() <= _first);
        ZRN_ASSERT_AT(Traits::SOURCE, _last <= end());
        erase(size_t(_first - __pData), size_t(_last - _first));
        return _first;
    }

    T* find(Arg value) const {
        for (T* p = __pData; p != end(); ++p)
            if (Traits::equal(*p, value)) return p;
        return end();
    }

    T& operator[](size_t _index) {
        ZRN_ASSERT_AT(Traits::SOURCE, _index < size());
        return __pData[_index];
    }

    Value operator[](size_t _index) const {
        ZRN_ASSERT_AT(Traits::SOURCE, _index < size());
        return __pData[_index];
    }

    T* begin() const { return __pData; }
    T* data() const { return __pData; }
    T* end() const { return __pData + size(); }
    size_t size() const { return size_t(__buf()->count); }
    bool isEmpty() const { return size() == 0; }

    size_t index(T* _pos) const {
        ZRN_ASSERT_AT(Traits::SOURCE, __pData <= _pos);
        return size_t(_pos - __pData);
    }

    size_t size(const T* _first, const T* _last) const {
        ZRN_ASSERT_AT(Traits::SOURCE, _first <= _last);
        return size_t(_last - _first);
    }

protected:
    static void constructElements(T* p, size_t n) {
        for (size_t i = 0; i < n; ++i) Traits::construct(p + i);
    }

    static void destructElements(T* p, size_t n) {
        for (size_t i = 0; i < n; ++i) Traits::destroy(p[i]);
    }

    Buffer* __buf() const { return reinterpret_cast<Buffer*>(__pData) - 1; }
    uint64_t& __size() { return __buf()->count; }
    uint64_t& __maxSize() { return __buf()->capacity; }

private:
    Self& self() { return static_cast<Self&>(*this); }

    // Moves the block (or makes the first one, with no element) to exactly capacity slots.
    void __reallocate(size_t capacity) {
        Buffer* old = __pData != NULL ? __buf() : NULL;
        size_t bytes = sizeof(Buffer) + capacity * sizeof(T);
#ifdef ZRN_DEBUG
        Buffer* buf = static_cast<Buffer*>(old == NULL ? ZRNDebugMalloc(bytes, false, ZRN_ALLOC_DEFAULT, Traits::SOURCE, __LINE__)
                                                       : ZRNDebugRealloc(old, bytes, false, Traits::SOURCE, __LINE__));
        ZRN_ASSERT_AT(Traits::SOURCE, buf != NULL);
#else
        Buffer* buf = static_cast<Buffer*>(std::realloc(old, bytes));
        if (buf == NULL) throw std::bad_alloc();
#endif
        if (old == NULL) buf->count = 0;
        buf->capacity = capacity;
        __pData = buf->data();
    }

    static void __free(Buffer* buf) {
#ifdef ZRN_DEBUG
        ZRNDebugFree(buf, ZRN_ALLOC_DEFAULT, Traits::SOURCE, __LINE__);
#else
        std::free(buf);
#endif
    }

    T* __pData;
};

}  // namespace ZRN_NS
