// Implements byte streams over a File, with a read cache and a write buffer sized by the file's
// type, and the text reader and writer constructors that wrap those streams. Each stream either
// borrows a File passed by reference or owns one that it opened or built around a raw handle. Only
// an owned File is closed and destroyed by the stream's close. Disk files get 4096-byte blocks,
// pipes get a write buffer the size of the kernel pipe buffer, and every other type reads and
// writes straight through. open and the destructors close any current file first, but a destructor
// only traces a close error, so callers who need to see failures call close themselves.
#define ZRN_SOURCE_FILE "zrn/FileStream"
#include "zrn/FileStream.h"
#include "zrn/FileReader.h"
#include "zrn/CharsetDecoder.h"
#include "zrn/CharsetEncoder.h"
#include "zrn/Exception.h"
#include "zrn/LibMain.h"
#include "zrn/__IoSupport.h"
#include <cerrno>
#include <cstring>
#include <fcntl.h>


namespace ZRN_NS {

// Block size for caching and buffering disk files; reads and writes of whole multiples of it
// bypass the buffer.
static const size_t __BLOCK = 4096;

// Loops because File::write may take fewer bytes than asked, and each pass moves on by what was
// taken; for example, 10000 bytes accepted as 8192 and then 1808 take two calls.
void __write(File* file, const unsigned char* data, size_t n)
{
    while (n > 0) {
        size_t done = file->write(data, n);
        // A write that takes nothing would never finish: report it instead of spinning.
        if (done == 0)
            throw ZRN_NEW IOException(file->path(), (unsigned)EIO);
        data += done;
        n -= done;
    }
}

// ---- FileInputStream

FileInputStream::FileInputStream(const String& path) : __file(NULL), __ownsFile(false), __buffer(NULL)
{
    // The initializer list leaves the cache fields unset, so init(NULL) zeroes them before open,
    // which may throw; either way the object is left in a consistent closed state.
    init(NULL);
    open(path);
}

FileInputStream::FileInputStream(const wchar_t* path) : FileInputStream(String(path, (size_t)-1)) {}

FileInputStream::FileInputStream(File& file) : __file(NULL), __ownsFile(false), __buffer(NULL)
{
    // The File is borrowed: __ownsFile stays false, so close neither closes nor destroys the
    // caller's File.
    init(&file);
}

FileInputStream::FileInputStream(HANDLE handle) : __file(NULL), __ownsFile(false), __buffer(NULL)
{
    init(NULL);
    // The wrapper is made with closeOnClose false, so the caller's descriptor survives; the stream
    // owns only this File object.
    File* f = ZRN_NEW File(handle, 0, false);
    init(f);
    __ownsFile = true;
}

FileInputStream::~FileInputStream()
{
    // Only an open stream is closed; exceptions here are thrown as pointers, so the destructor
    // traces and destroys them rather than let one escape.
    if (__file) {
        try {
            close();
        } catch (Exception* e) {
            ZRN_TRACE(L"!FileInputStream close error! %ls\n", e->toString().data());
            e->destroy();
        }
    }
}

void FileInputStream::init(File* file)
{
    __file = file;
    __buffer = NULL;
    __cacheStart = NULL;
    __cacheSize = 0;
    // Only disk files are cached; a size of 0 makes read go straight to the File, so data from
    // pipes and terminals is never held back in a cache.
    __bufferSize = file && file->fileType() == File::typeDisk ? __BLOCK : 0;
}

void FileInputStream::open(const String& path)
{
    // A stream that is already open is closed first; if the new File then fails to open, the
    // stream stays closed.
    if (__file)
        close();
    File* f = ZRN_NEW File(path, File::READONLY, 0666);
    init(f);
    __ownsFile = true;
}

String FileInputStream::toString() const
{
    if (!__file)
        return className() + L" closed";
    return className() + L"(" + __file->toString() + L")";
}

void FileInputStream::close()
{
    ZRN_ASSERT(__file != __null);
    ZRN_IO_FREE(__buffer);
    __buffer = NULL;
    __cacheStart = NULL;
    __cacheSize = 0;
    __bufferSize = 0;
    File* file = __file;
    // __file is cleared before the owned file is closed, so a failing close still leaves the
    // stream closed and the destructor does not retry it.
    __file = NULL;
    if (!__ownsFile)
        return;
    __ownsFile = false;
    __close_and_destroy(file);
}

size_t FileInputStream::available() const
{
    ZRN_ASSERT(__file != __null);
    size_t a = __file->available();
    // Adds the bytes already cached, saturating at the largest size_t instead of wrapping: with a
    // = SIZE_MAX-10 and 20 bytes cached, the result is SIZE_MAX.
    return a > (size_t)-1 - __cacheSize ? (size_t)-1 : a + __cacheSize;
}

size_t FileInputStream::read(void* out, size_t n)
{
    ZRN_ASSERT(__file != __null);
    ZRN_ASSERT(out != NULL);
    if (n == 0)
        return 0;
    if (__bufferSize == 0)
        return __file->read(out, n);

    unsigned char* buf = (unsigned char*)out;
    size_t wanted = n;
    size_t take = __cacheSize < wanted ? __cacheSize : wanted;
    if (take) {
        memcpy(buf, __cacheStart, take);
        __cacheStart += take;
        __cacheSize -= take;
        buf += take;
        wanted -= take;
    }
    if (wanted == 0)
        return n;

    // Whole blocks go straight to the caller.
    size_t avail = __file->available();
    // Reads directly only whole blocks that the file reports as available: with 9900 wanted, 20000
    // available and a 4096 block, 8192 bytes go straight into the caller's memory and 1708 are
    // left for the buffer.
    size_t direct = (wanted < avail ? wanted : avail) / __bufferSize * __bufferSize;
    bool full = true;
    if (direct) {
        size_t got = 0;
        while (got < direct) {
            size_t r = __file->read(buf + got, direct - got);
            // At end of input the direct read is marked short, so no further buffered read is
            // tried.
            if (r == 0)
                break;
            got += r;
        }
        full = got == direct;
        buf += got;
        wanted -= got;
    }
    // The rest is served by one fill of the block buffer, and what the caller does not take stays
    // cached; in the example, 4096 bytes are read, 1708 copied out and 2388 kept.
    if (wanted && full) {
        if (!__buffer) {
            __buffer = (unsigned char*)ZRN_IO_MALLOC(__bufferSize);
            if (!__buffer)
                throw ZRN_NEW IOException(__file->path(), (unsigned)ENOMEM);
        }
        // This is a single read, so the call can return fewer than n bytes; a result of 0 leaves
        // the cache empty.
        size_t got = __file->read(__buffer, __bufferSize);
        __cacheStart = __buffer;
        __cacheSize = got;
        take = got < wanted ? got : wanted;
        memcpy(buf, __cacheStart, take);
        __cacheStart += take;
        __cacheSize -= take;
        wanted -= take;
    }
    return n - wanted;
}

// ---- FileOutputStream

FileOutputStream::FileOutputStream(const String& path, bool truncate)
    : __file(NULL), __ownsFile(false), __buffer(NULL), __bufferSize(0), __dataSize(0)
{
    open(path, truncate);
}

FileOutputStream::FileOutputStream(File& file)
    : __file(NULL), __ownsFile(false), __buffer(NULL), __bufferSize(0), __dataSize(0)
{
    init(&file);
}

FileOutputStream::FileOutputStream(HANDLE handle)
    : __file(NULL), __ownsFile(false), __buffer(NULL), __bufferSize(0), __dataSize(0)
{
    File* f = ZRN_NEW File(handle, 0, false);
    init(f);
    __ownsFile = true;
}

FileOutputStream::FileOutputStream(File* _file)
    : __file(NULL), __ownsFile(false), __buffer(NULL), __bufferSize(0), __dataSize(0)
{
    ZRN_ASSERT(_file != NULL);
    init(_file);
    __ownsFile = true;
}

FileOutputStream::~FileOutputStream()
{
    if (__file) {
        try {
            close();
        } catch (Exception* e) {
            ZRN_TRACE(L"~FileOutputStream close error! %ls\n", e->toString().data());
            e->destroy();
        }
    }
}

void FileOutputStream::init(File* file)
{
    __file = file;
    __buffer = NULL;
    __dataSize = 0;
    __bufferSize = 0;
    // Disk files use a block buffer and pipes one the size of the kernel pipe buffer from
    // F_GETPIPE_SZ; a failed query or any other file type leaves the size at 0, which makes every
    // write unbuffered.
    if (file->fileType() == File::typeDisk) {
        __bufferSize = __BLOCK;
    } else if (file->fileType() == File::typePipe) {
        int size = fcntl(file->handle(), F_GETPIPE_SZ);
        __bufferSize = size > 0 ? (size_t)size : 0;
    }
}

void FileOutputStream::open(const String& path, bool truncate)
{
    if (__file)
        close();
    // truncate chooses between emptying and appending, and CREATE makes a missing file with
    // permissions 0666.
    int flags = File::WRITEONLY | File::CREATE | (truncate ? File::TRUNCATE : File::APPEND);
    File* f = ZRN_NEW File(path, flags, 0666);
    init(f);
    __ownsFile = true;
}

String FileOutputStream::toString() const
{
    if (!__file)
        return className() + L" closed";
    return className() + L"(" + __file->toString() + L")";
}

void FileOutputStream::close()
{
    ZRN_ASSERT(__file != __null);
    // The first failure is the one reported: buffered data before the file's own close.
    std::exception_ptr failure;
    try {
        // A flush error is kept rather than thrown, so the buffer is still freed and an owned file
        // still closed; buffered data that failed to flush is lost.
        flush();
    } catch (Exception*) {
        failure = std::current_exception();
    }
    ZRN_IO_FREE(__buffer);
    __buffer = NULL;
    __bufferSize = 0;
    __dataSize = 0;
    File* file = __file;
    // Cleared before the close, as in the input stream, so the stream counts as closed even if the
    // file's close throws.
    __file = NULL;
    if (__ownsFile) {
        __ownsFile = false;
        try {
            file->close();
        } catch (Exception* e) {
            // Only one exception can be rethrown, so a second failure is destroyed here.
            if (failure)
                e->destroy();
            else
                failure = std::current_exception();
        }
        // The owned File object is destroyed whether or not its close succeeded.
        file->destroy();
    }
    if (failure)
        std::rethrow_exception(failure);
}

void FileOutputStream::flush()
{
    ZRN_ASSERT(__file != __null);
    // With nothing buffered, flush does nothing, including when no buffer was ever allocated.
    if (__dataSize) {
        __write(__file, __buffer, __dataSize);
        __dataSize = 0;
    }
}

OutputStream& FileOutputStream::write(const void* data, size_t n)
{
    ZRN_ASSERT(__file != __null);
    ZRN_ASSERT(data != NULL);
    if (n == 0)
        return *this;
    const unsigned char* p = (const unsigned char*)data;
    if (__bufferSize == 0) {
        __write(__file, p, n);
        return *this;
    }
    // The buffer is bypassed only when it is empty and at least one block is offered; otherwise
    // the new bytes first top it up.
    if (!(__dataSize == 0 && n >= __bufferSize)) {
        if (!__buffer) {
            __buffer = (unsigned char*)ZRN_IO_MALLOC(__bufferSize);
            if (!__buffer)
                throw ZRN_NEW IOException(__file->path(), (unsigned)ENOMEM);
        }
        size_t take = __bufferSize - __dataSize < n ? __bufferSize - __dataSize : n;
        memcpy(__buffer + __dataSize, p, take);
        __dataSize += take;
        p += take;
        n -= take;
        // If any input remains after this step, the buffer must have been full and has just been
        // emptied, so the tail below is copied to its front.
        if (__dataSize == __bufferSize) {
            __write(__file, __buffer, __bufferSize);
            __dataSize = 0;
        }
    }
    if (n) {
        // Whole blocks go straight out and a tail shorter than a block is kept; with 1000
        // buffered, n = 10000 and a 4096 block, 3096 bytes fill and flush the buffer, 4096 are
        // written directly, and 2808 stay buffered.
        size_t whole = n / __bufferSize * __bufferSize;
        if (whole) {
            __write(__file, p, whole);
            p += whole;
            n -= whole;
        }
        if (n) {
            // The buffer can still be unallocated here when the first step was skipped, for
            // instance when 5000 bytes go into an empty stream.
            if (!__buffer) {
                __buffer = (unsigned char*)ZRN_IO_MALLOC(__bufferSize);
                if (!__buffer)
                    throw ZRN_NEW IOException(__file->path(), (unsigned)ENOMEM);
            }
            memcpy(__buffer, p, n);
            __dataSize = n;
        }
    }
    return *this;
}

// ---- FileReader and FileWriter

// The reader or writer owns the converter from the start: a source that fails to open frees it.
template <class Stream, class Converter, class... Args>
static Stream* __open_stream(Converter* converter, Args&&... args)
{
    // The byte stream is built before the reader or writer base receives the converter; if the
    // stream's constructor throws, the base never gets it, so it is destroyed here before the
    // exception goes on.
    try {
        return ZRN_NEW Stream(args...);
    } catch (...) {
        if (converter)
            converter->destroy();
        throw;
    }
}

// The path form opens the file read-only and owns it, the File& form borrows the file, and the
// handle form wraps the descriptor without taking it.
FileReader::FileReader(const String& path, CharsetDecoder* decoder)
    : InputStreamReader(__open_stream<FileInputStream>(decoder, path), decoder) {}
FileReader::FileReader(File& file, CharsetDecoder* decoder)
    : InputStreamReader(__open_stream<FileInputStream>(decoder, file), decoder) {}
FileReader::FileReader(HANDLE handle, CharsetDecoder* decoder)
    : InputStreamReader(__open_stream<FileInputStream>(decoder, handle), decoder) {}

FileWriter::FileWriter(const String& path, bool truncate, CharsetEncoder* encoder)
    : OutputStreamWriter(__open_stream<FileOutputStream>(encoder, path, truncate), encoder) {}
FileWriter::FileWriter(File& file, CharsetEncoder* encoder)
    : OutputStreamWriter(__open_stream<FileOutputStream>(encoder, file), encoder) {}
FileWriter::FileWriter(HANDLE handle, CharsetEncoder* encoder)
    : OutputStreamWriter(__open_stream<FileOutputStream>(encoder, handle), encoder) {}

} // namespace ZRN_NS
