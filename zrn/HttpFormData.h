// Decoding of multipart/form-data request bodies: fields into a name-to-values map, file parts
// handed in blocks to an HttpFormData receiver, so a file never has to be held whole in memory.
#pragma once
#include "zrn/Exception.h"
#include "zrn/StringBuilder.h"

namespace ZRN_NS {

class InputStream;
class IOException;
class ListedStringToStringArrayMap;
class HttpFormDataDecoder;

// Receives the file parts of a form. Each callback returns false to refuse, with a reason in error;
// after a refusal of onFileStart or onFileData no onFileEnd follows, so the callee releases the
// handle's resources itself before refusing.
class ZRN_EXPORT HttpFormData : public Object {
public:
  struct ZRN_EXPORT PartHeader {
    String type;        // the Content-Disposition value without its parameters
    String name;
    String filename;    // empty for an ordinary field
    String contentType;
    // "type[..], name[..], filename[..], contentType[..]"
    String toString() const;
  };

protected:
  // The base counts the bytes of each file, traces one line about it and discards it.
  virtual bool onFileStart(const PartHeader& header, void** handle, String& error);
  // length is never 0.
  virtual bool onFileData(const void* data, size_t length, void* handle, String& error);
  // ok is false when the part ended without its delimiter or reading failed.
  virtual bool onFileEnd(const PartHeader& header, void* handle, bool ok, String& error);

  friend class HttpFormDataDecoder;
};

class ZRN_EXPORT HttpFormDataDecoderException : public Exception {
public:
  enum ErrorCode : int32_t {
    ReadError = 0,     // reading the request body failed; the cause tells why
    CallbackError = 1, // an HttpFormData callback refused; the message is its reason
  };

  HttpFormDataDecoderException(ErrorCode code, IOException* cause);
  HttpFormDataDecoderException(ErrorCode code, const String& message);
  ErrorCode errorCode() const { return __code; }
  String toString() const override;

protected:
  ErrorCode __code;
  String __message;
};

class ZRN_EXPORT HttpFormDataDecoder : public Object {
public:
  explicit HttpFormDataDecoder(size_t bufferSize);
  ~HttpFormDataDecoder() override;
  HttpFormDataDecoder(const HttpFormDataDecoder&) = delete;
  HttpFormDataDecoder& operator=(const HttpFormDataDecoder&) = delete;

  // Why a decode stopped before the end of the form.
  enum Refusal : int32_t {
    NotRefused = 0,
    TooManyParts = 1,    // a part beyond maxParts, fields and files counted together
    HeaderTooLarge = 2,  // a part's header lines longer than maxHeaderSize bytes with their CR LFs
    MalformedHeader = 3, // a part's header line that is no "name: value" field by its grammar (or
                         // names name or filename in a form of RFC 2231), a delimiter line after or
                         // ended by a CR or LF alone, a line of the boundary and more than 64 KiB
                         // of blanks that is no delimiter, or a part without Content-Disposition
    BadBoundary = 4,     // no boundary parameter of 1 to 70 characters (RFC 2046 5.1.1)
    Incomplete = 5,      // the body ended before the closing delimiter, or held a preamble and no
                         // body part before it
  };
  // A part's header section, as long as the servlet host's request head may be by default.
  static constexpr size_t kDefaultMaxHeaderSize = 16384;
  // Warning lines kept; the rest are counted only.
  static constexpr size_t kWarningLines = 10;

  // Reads contentLength bytes of input at most. Unknown header lines and parameters become warnings;
  // read failures and refusals of files throw HttpFormDataDecoderException*, malformed UTF-8 in
  // header or field texts CharsetConvertException*. What was decoded before a failure stays in fields
  // and files. Decoding stops at a refused part (refusal() tells why), before anything of it is
  // decoded, and at a form it cannot read to its closing delimiter (Incomplete).
  void decode(InputStream& input, const char* contentType, size_t contentLength, ListedStringToStringArrayMap& fields,
              HttpFormData& files, size_t maxParts = (size_t)-1, size_t maxHeaderSize = kDefaultMaxHeaderSize);
  Refusal refusal() const { return __refusal; }
  // The last decode stopped at its part limit.
  bool tooManyParts() const { return __refusal == TooManyParts; }
  // The first kWarningLines warning lines, '\n' between them, a line that counts the rest when
  // there were more, and the refusal's line last when a part was refused.
  String warnings() const;

  // After leading white space, the type is "multipart/form-data" (any case), then its end, blanks or
  // the ";" of parameters.
  static bool isValidType(const char* contentType);
  // The value of the boundary parameter (its name in any case, a token or a quoted string) when the
  // type's parameters follow their grammar (RFC 9110 5.6.6) and the value is 1 to 70 characters of
  // RFC 2046 5.1.1; else empty.
  static ByteString getBoundary(const char* contentType);

private:
  bool readInput();
  int readLine(size_t keep, size_t limit, const char*& begin, const char*& end, size_t& length);
  int skipPreambleLine(const ByteString& delimiter, bool& bare);
  bool getFirstBoundary(const ByteString& delimiter);
  int delimiterAtLine(const ByteString& delimiter);
  int delimiterTail(size_t offset, bool dataStart = false);
  bool getPartHeader(const ByteString& delimiter, HttpFormData::PartHeader& header, size_t maxHeaderSize, int& ended);
  bool parseDisposition(const char* begin, const char* end, HttpFormData::PartHeader& header);
  bool hasDisposition(bool disposition);
  int getDataBlock(const ByteString& delimiter, const char*& begin, const char*& end);
  void appendWarning(const String& text);
  void appendWarning(const wchar_t* format, const char* begin, const char* end);
  void refuse(Refusal why, const String& warning);
  bool decodeField(const ByteString& delimiter, const HttpFormData::PartHeader& header,
                   ListedStringToStringArrayMap& fields, int& state);
  bool decodeFile(const ByteString& delimiter, const HttpFormData::PartHeader& header, HttpFormData& files,
                  int& state);

  InputStream* __input;
  size_t __remaining;
  char* __buffer;
  size_t __bufferSize;
  char* __pos;
  char* __end;
  // A line that spans more than one read, collected.
  ByteStringBuilder __line;
  // The "--" and blanks after the last dash-boundary read, taken out of the buffer (their first 64 KiB
  // kept as they were, to be handed on as data when the line proves to be no delimiter).
  size_t __padding;
  ByteStringBuilder __padBytes;
  bool __padPending;
  // The data of a part begins here: the CR LF that ended its header section may be a delimiter's.
  bool __partStart;
  // The part ended with its header section (1, or 2 at the close delimiter).
  int __ended;
  StringBuilder __warnings;
  size_t __warningCount;
  Refusal __refusal;
  String __refusalWarning;
};

} // namespace ZRN_NS
