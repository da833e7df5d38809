// How a column's values are read from the source and held until their row is written, and how a held
// value is bound to the destination's parameter: the rules both the copier and its reader use.
#pragma once

#include "zrn/SQLField.h"
#include "zrn/SQLParam.h"
#include "zrn/SQLTypes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

using namespace ZRN_NS;

namespace values {

// An allocator whose elements made without a value are left unset: a buffer grown for a value is
// written by the read that follows, and setting its bytes first would touch every page twice.
template <class T>
struct UnsetAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UnsetAllocator<U>;
    };
    UnsetAllocator() = default;
    template <class U>
    UnsetAllocator(const UnsetAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept { ::new ((void*)p) U; }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) { ::new ((void*)p) U(std::forward<Args>(args)...); }
};
using Bytes = std::vector<char, UnsetAllocator<char>>;

// How one column's values travel; fixed per column for the whole table.
enum Move {
    moveInt32, moveInt64, moveUInt32, moveUInt64, moveFloat, moveDouble, moveNumInt32, moveNumInt64,
    moveText, moveBinary, moveDate, moveTime, moveTimeStamp, moveInterval, moveIntervalAsTime,
    moveFloatAsText, moveDoubleAsText
};
// One value read from the source, held until its row is inserted. Text and bytes stay in the
// value's own buffer, which the driver reads when the INSERT runs.
struct Held {
    bool null = true;
    Move kind = moveInt32;  // how the value is handed to the parameter
    union {
        int32_t i32;
        int64_t i64;
        uint32_t u32;
        uint64_t u64;
        float f32;
        double f64;
        SQL::Date date;
        SQL::Time time;
        SQL::TimeStamp stamp;
        SQL::Interval interval;
    } v{};
    Bytes bytes;
    size_t size = 0;

    // Takes the value from, which keeps this one's buffer to read a later value into, unless that
    // buffer is large: buffers travel between the values taken and those read, and each kept would
    // grow to the largest value met.
    void take(Held& from)
    {
        null = from.null;
        kind = from.kind;
        v = from.v;
        size = from.size;
        bytes.swap(from.bytes);
        from.release();
    }
    // Gives up a large buffer once its value is written, before the next values are read.
    void release()
    {
        if (bytes.capacity() > kKeptBuffer)
            Bytes().swap(bytes);
    }
    static constexpr size_t kKeptBuffer = 4096;
};
struct Plan {
    Plan(Move m, SQL::DataType t) : move(m), sqlType(t) {}
    Move move;
    SQL::DataType sqlType;
    Held held;  // the value of the row in progress
    // The source gives a value again when asked twice (it holds the row in memory): text and bytes
    // are read into the buffer at once, their size asked only when they do not fit.
    bool readAtOnce = false;
    // A numeric's text that is a plain integer travels as that integer: the destination column
    // stores the same value from either.
    bool integerText = false;
    // Why no value of the column has a value in the destination column; none when they have.
    const wchar_t* refusal = nullptr;
    // What it means when the source refuses to read a value of the column, told with its refusal.
    const wchar_t* unreadable = nullptr;
};

// Reads a non-NULL value the way the plan says; binds a held value (NULL or not).
void hold(const Plan& plan, SQLField& field, Held& held);
void bind(Held& held, SQL::DataType sqlType, SQLParam& param);

}  // namespace values

// A text that is a plain decimal integer (an optional '-', no leading zero) within 64 bits, and its value.
bool __integer_text(const char* text, size_t length, int64_t& value);
