// Reads the characters of a String, whole or line by line.
#pragma once

#include "zrn/Reader.h"
#include "zrn/String.h"

namespace ZRN_NS {

class ZRN_EXPORT StringReader : public Reader {
public:
    explicit StringReader(const String& text);

    String toString() const override;
    size_t read(wchar_t* buf, size_t n) override;
    // The next line without its CR, LF or CR LF; false at the end, leaving line unchanged.
    virtual bool readLine(String& line);


private:
    void skipPendingLineEnd();

    String __text;
    const wchar_t* __cursor;
    const wchar_t* __end;
    bool __pending;
};

}  // namespace ZRN_NS
