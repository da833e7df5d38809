// MD5 message digest over bytes handed in any number of pieces.
#pragma once
#include "zrn/String.h"

namespace ZRN_NS {

class ZRN_EXPORT MD5 {
public:
  MD5();
  ~MD5();
  MD5(const MD5&) = delete;
  MD5& operator=(const MD5&) = delete;

  void update(const void* data, size_t length);
  // Writes the 16-byte digest and wipes the context; the object is spent afterwards.
  void final(unsigned char digest[16]);
  // The digest as 32 lower-case hexadecimal digits.
  String final();

  static String final(const void* data, size_t length);
  static String final(const ByteString& bytes);
  // Digest of the text's UTF-16LE form (characters above U+FFFF as surrogate pairs).
  static String final(const String& text);

private:
  void* __context;
};

} // namespace ZRN_NS
