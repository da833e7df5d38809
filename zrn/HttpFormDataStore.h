// Receivers of uploaded files: BufferedHttpFormData keeps each file in memory, StoredHttpFormData
// in a temporary file of an upload directory that is deleted with the store. Both group the files
// by part name, in the order the names first appeared.
#pragma once
#include "zrn/HttpFormData.h"
#include "zrn/PointerArray.h"

namespace ZRN_NS {

class FileOutputStream;

// The files sent under one name, in arrival order; it owns them.
template <class Info> class __FileInfoArrayT : public Object {
public:
  explicit __FileInfoArrayT(const String& name) : __name(name) {}
  ~__FileInfoArrayT() override;
  __FileInfoArrayT(const __FileInfoArrayT&) = delete;
  __FileInfoArrayT& operator=(const __FileInfoArrayT&) = delete;

  const String& name() const { return __name; }
  size_t size() const { return __items.size(); }
  bool isEmpty() const { return __items.size() == 0; }
  Info& operator[](size_t _index) const;

protected:
  void add(Info* pNewItem);

  String __name;
  PointerArray __items;
  template <class, class> friend class __HttpFormDataStoreT;
};

// The name-ordered list of FileInfoArrays that both stores keep.
template <class Array, class Info> class __HttpFormDataStoreT : public HttpFormData {
public:
  ~__HttpFormDataStoreT() override;

  // Number of names.
  size_t size() const { return __arrays.size(); }
  bool isEmpty() const { return __arrays.size() == 0; }
  Array& operator[](size_t _index) const;
  // The files of the name (case matters); a name not seen yet gets an empty entry at the end.
  Array& byName(const wchar_t* _name);

protected:
  __HttpFormDataStoreT() = default;
  void insert(const String& name, Info* pInfo);

  PointerArray __arrays;

private:
  Array& __byName(const String& name);
};

struct ZRN_EXPORT __BufferedFileInfo : public Object {
  String filename;
  String contentType;
  ByteString bytes;

  __BufferedFileInfo() = default;
  __BufferedFileInfo(const __BufferedFileInfo&) = delete;
  __BufferedFileInfo& operator=(const __BufferedFileInfo&) = delete;
};

struct ZRN_EXPORT __StoredFileInfo : public Object {
  String filename;
  String contentType;
  size_t fileSize = 0;
  String tempPath;

  __StoredFileInfo() = default;
  __StoredFileInfo(const __StoredFileInfo&) = delete;
  __StoredFileInfo& operator=(const __StoredFileInfo&) = delete;
  // Deletes the temporary file when it is still there.
  ~__StoredFileInfo() override;
};

extern template class ZRN_EXPORT __FileInfoArrayT<__BufferedFileInfo>;
extern template class ZRN_EXPORT __FileInfoArrayT<__StoredFileInfo>;

class __BufferedFileInfoArray : public __FileInfoArrayT<__BufferedFileInfo> {
  using __FileInfoArrayT::__FileInfoArrayT;
};
class __StoredFileInfoArray : public __FileInfoArrayT<__StoredFileInfo> {
  using __FileInfoArrayT::__FileInfoArrayT;
};

extern template class ZRN_EXPORT __HttpFormDataStoreT<__BufferedFileInfoArray, __BufferedFileInfo>;
extern template class ZRN_EXPORT __HttpFormDataStoreT<__StoredFileInfoArray, __StoredFileInfo>;

class ZRN_EXPORT BufferedHttpFormData : public __HttpFormDataStoreT<__BufferedFileInfoArray, __BufferedFileInfo> {
public:
  typedef __BufferedFileInfo FileInfo;
  typedef __BufferedFileInfoArray FileInfoArray;

  BufferedHttpFormData() = default;

protected:
  bool onFileStart(const PartHeader& header, void** handle, String& error) override;
  bool onFileData(const void* data, size_t length, void* handle, String& error) override;
  bool onFileEnd(const PartHeader& header, void* handle, bool ok, String& error) override;
};

class ZRN_EXPORT StoredHttpFormData : public __HttpFormDataStoreT<__StoredFileInfoArray, __StoredFileInfo> {
public:
  typedef __StoredFileInfo FileInfo;
  typedef __StoredFileInfoArray FileInfoArray;

  // Files are created in strTempDir, which must not be empty.
  explicit StoredHttpFormData(const String& strTempDir);

protected:
  bool onFileStart(const PartHeader& header, void** handle, String& error) override;
  bool onFileData(const void* data, size_t length, void* handle, String& error) override;
  bool onFileEnd(const PartHeader& header, void* handle, bool ok, String& error) override;

private:
  String __tempDir;
};

} // namespace ZRN_NS
