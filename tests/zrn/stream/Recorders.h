// Output targets that record every call, for the stream tests.
#pragma once

#include <string>
#include <vector>

#include "zrn/OutputStream.h"
#include "zrn/Writer.h"

// Keeps each write call as its own string, so tests can count calls as well as check bytes. flush
// only counts.
struct RecordingStream : public ZRN_NS::OutputStream {
    std::vector<std::string> writes;
    int flushes = 0;
    ZRN_NS::OutputStream& write(const void* data, size_t n) override {
        writes.emplace_back((const char*)data, n);
        return *this;
    }
    void flush() override { ++flushes; }
    // Joins the recorded pieces in call order, for checks on content regardless of how it was
    // split.
    std::string all() const {
        std::string s;
        for (auto& w : writes) s += w;
        return s;
    }
};

// The wide-text counterpart of RecordingStream, keeping each write of wchar_t units.
struct RecordingWriter : public ZRN_NS::Writer {
    std::vector<std::wstring> writes;
    int flushes = 0;
    ZRN_NS::Writer& write(const wchar_t* data, size_t n) override {
        writes.emplace_back(data, n);
        return *this;
    }
    void flush() override { ++flushes; }
    std::wstring all() const {
        std::wstring s;
        for (auto& w : writes) s += w;
        return s;
    }
};
