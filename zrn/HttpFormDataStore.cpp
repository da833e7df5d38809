// Two HttpFormData receivers: one keeps each file part in memory, the other writes it to a
// temporary file. A shared template core keeps one array of owned info records per part name, and
// insert finds or creates that array and appends to it. The decoder calls onFileStart, then
// onFileData for each block, then onFileEnd. The handle made in onFileStart carries the stream
// between these calls and is freed by a refusing onFileData or by onFileEnd. A stored info removes
// its temporary file when destroyed.
#define ZRN_SOURCE_FILE "zrn/HttpFormDataStore"
#include "zrn/HttpFormDataStore.h"

#include "zrn/BytesOutputStream.h"
#include "zrn/File.h"
#include "zrn/FileStream.h"
#include "zrn/Files.h"

namespace ZRN_NS {

// ---- the shared core ----------------------------------------------------------------------------

template <class Info> __FileInfoArrayT<Info>::~__FileInfoArrayT() {
  // The array owns its items, so each one is deleted with it.
  for (size_t i = 0; i < __items.size(); ++i)
    delete (Info*)__items[i];
}

template <class Info> Info& __FileInfoArrayT<Info>::operator[](size_t _index) const {
  ZRN_ASSERT(_index < size());
  return *(Info*)__items[_index];
}

template <class Info> void __FileInfoArrayT<Info>::add(Info* pNewItem) {
  ZRN_ASSERT(pNewItem != NULL);
  __items.add(pNewItem);
}

template <class Array, class Info> __HttpFormDataStoreT<Array, Info>::~__HttpFormDataStoreT() {
  for (size_t i = 0; i < __arrays.size(); ++i)
    delete (Array*)__arrays[i];
}

template <class Array, class Info> Array& __HttpFormDataStoreT<Array, Info>::operator[](size_t _index) const {
  ZRN_ASSERT(_index < __arrays.size());
  return *(Array*)__arrays[_index];
}

// Linear search by name. A name not seen before gets a new empty array appended, so a lookup never
// fails and the arrays stay in first-seen order.
template <class Array, class Info> Array& __HttpFormDataStoreT<Array, Info>::__byName(const String& name) {
  for (size_t i = 0; i < __arrays.size(); ++i) {
    Array* array = (Array*)__arrays[i];
    if (array->name() == name)
      return *array;
  }
  Array* array = ZRN_NEW Array(name);
  __arrays.add(array);
  return *array;
}

template <class Array, class Info> Array& __HttpFormDataStoreT<Array, Info>::byName(const wchar_t* _name) {
  // Only this public lookup rejects the empty name; insert goes straight to __byName.
  ZRN_ASSERT(_name != NULL && *_name != 0);
  return __byName(String(_name));
}

// A file part without a name comes from the client: it is kept under the empty name, not refused
// by a check, so its file is neither lost nor left behind.
template <class Array, class Info> void __HttpFormDataStoreT<Array, Info>::insert(const String& name, Info* pInfo) {
  ZRN_ASSERT(pInfo != NULL);
  __byName(name).add(pInfo);
}

// Explicit instantiations, so the template bodies defined in this file exist for both kinds of
// store.
template class __FileInfoArrayT<__BufferedFileInfo>;
template class __FileInfoArrayT<__StoredFileInfo>;
template class __HttpFormDataStoreT<__BufferedFileInfoArray, __BufferedFileInfo>;
template class __HttpFormDataStoreT<__StoredFileInfoArray, __StoredFileInfo>;

// ---- in memory ----------------------------------------------------------------------------------

bool BufferedHttpFormData::onFileStart(const PartHeader&, void** handle, String&) {
  *handle = ZRN_NEW BytesOutputStream(4096);
  return true;
}

// On a write failure the stream is deleted here, because no onFileEnd follows a refusal.
bool BufferedHttpFormData::onFileData(const void* data, size_t length, void* handle, String& error) {
  BytesOutputStream* out = (BytesOutputStream*)handle;
  try {
    out->write(data, length);
  } catch (IOException* e) {
    delete out;
    error = e->toString();
    e->destroy();
    return false;
  }
  return true;
}

bool BufferedHttpFormData::onFileEnd(const PartHeader& header, void* handle, bool ok, String&) {
  ZRN_ASSERT(handle != NULL);
  BytesOutputStream* out = (BytesOutputStream*)handle;
  // A part that ended badly is dropped: its bytes are discarded and nothing is stored under its
  // name.
  if (!ok) {
    delete out;
    return true;
  }
  FileInfo* info = ZRN_NEW FileInfo();
  info->filename = header.filename;
  info->contentType = header.contentType;
  // The bytes are taken out before the stream is deleted on the next line.
  info->bytes = out->toByteString();
  delete out;
  insert(header.name, info);
  return true;
}

// ---- in temporary files -------------------------------------------------------------------------

namespace {

// Deleting a temporary file never throws out of a store.
void removeTempFile(const String& path) {
  try {
    // The existence check lets an already missing file pass quietly; any IOException is only
    // traced.
    if (Files::exists(path))
      Files::unlink(path);
  } catch (IOException* e) {
    ZRN_TRACE(L"%ls\n", e->toString().data());
    e->destroy();
  }
}

// One file part in progress.
struct StoredCallbackData : public Object {
  String path;
  // Bytes accepted so far; this becomes the stored fileSize.
  size_t written = 0;
  FileOutputStream* output = nullptr;

  ~StoredCallbackData() override { delete output; }
};

} // namespace

__StoredFileInfo::~__StoredFileInfo() { removeTempFile(tempPath); }

StoredHttpFormData::StoredHttpFormData(const String& strTempDir) : __tempDir(strTempDir) {
  ZRN_ASSERT(!strTempDir.isEmpty());
}

bool StoredHttpFormData::onFileStart(const PartHeader&, void** handle, String& error) {
  File* file = nullptr;
  String path;
  try {
    // The name comes from the system's unique-name function, never from the client.
    file = File::openTempFile(__tempDir, L"zrnformdata", 438);
    path = file->path();
    FileOutputStream* output = ZRN_NEW FileOutputStream(file);
    // Cleared so that a later throw does not delete the file the stream now holds.
    file = nullptr;
    StoredCallbackData* cb = ZRN_NEW StoredCallbackData();
    cb->path = path;
    cb->output = output;
    *handle = cb;
    return true;
  } catch (IOException* e) {
    delete file;
    // The path is empty when opening or naming the file threw, and then there is nothing to
    // remove.
    if (!path.isEmpty())
      removeTempFile(path);
    error = e->toString();
    e->destroy();
    return false;
  }
}

bool StoredHttpFormData::onFileData(const void* data, size_t length, void* handle, String& error) {
  StoredCallbackData* cb = (StoredCallbackData*)handle;
  try {
    cb->output->write(data, length);
    cb->written += length;
    return true;
  } catch (IOException* e) {
    error = e->toString();
    e->destroy();
  }
  // The path is copied first because the file is removed after cb is gone.
  String path = cb->path;
  // A throw from closing is swallowed, since error already holds the write failure's reason.
  try {
    delete cb; // closes the file
  } catch (IOException* e) {
    e->destroy();
  }
  removeTempFile(path);
  return false;
}

bool StoredHttpFormData::onFileEnd(const PartHeader& header, void* handle, bool ok, String& error) {
  StoredCallbackData* cb = (StoredCallbackData*)handle;
  ZRN_ASSERT(cb != NULL);
  FileOutputStream* output = cb->output;
  // Detached so that deleting cb below does not delete the stream a second time.
  cb->output = nullptr;
  // Closing writes the last buffered bytes; a failure there loses data and refuses the file.
  bool closed = true;
  try {
    output->close();
  } catch (IOException* e) {
    error = e->toString();
    e->destroy();
    closed = false;
  }
  delete output;
  // With ok and a clean close, the info takes over the temporary path, and its destructor later
  // removes the file.
  if (ok && closed) {
    FileInfo* pInfo = ZRN_NEW FileInfo();
    ZRN_ASSERT(pInfo != NULL);
    pInfo->filename = header.filename;
    pInfo->contentType = header.contentType;
    pInfo->fileSize = cb->written;
    pInfo->tempPath = cb->path;
    delete cb;
    insert(header.name, pInfo);
    return true;
  }
  removeTempFile(cb->path);
  delete cb;
  // A bad part whose file closed cleanly returns true; a close failure returns false with its
  // reason in error.
  return closed;
}

} // namespace ZRN_NS
