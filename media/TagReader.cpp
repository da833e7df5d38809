#define ZRN_SOURCE_FILE "media/TagReader"
#include "media/TagReader.h"

#include "console/ConsoleProgram.h"

#include "media/MediaInfo.h"
#include "media/ShownText.h"
#include "media/TagBytes.h"
#include "media/TagCounter.h"
#include "zrn/CharsetEncoder.h"
#include "zrn/Dir.h"
#include "zrn/Exception.h"
#include "zrn/Files.h"
#include "zrn/LibMain.h"
#include "zrn/SQLConnection.h"
#include "zrn/SQLInterface.h"
#include "zrn/SQLQuery.h"
#include "zrn/Thread.h"
#include "zrn/Writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <thread>

namespace {

const wchar_t INSERT_STOR_DIR[] =
    L"INSERT INTO STOR_DIR (DIR_ID, PATH, CREA_TS, MODI_TS)\nVALUES (:DIR_ID, :PATH, :CREA_TS, :MODI_TS)";
const wchar_t INSERT_STOR_FILE[] =
    L"INSERT INTO STOR_FILE (FILE_ID, NAME, USER_ID, STOR_ID, TYPE_ID, DIR_ID, FILE_NM, FILE_SZ, FILE_AT, FILE_MT, "
    L"FILE_CT, FILE_ER, MEDI_FM, MEDI_WI, MEDI_HE, MEDI_DU, MEDI_NF, READ_CO, CREA_TS, MODI_TS)\nVALUES (:FILE_ID, "
    L":NAME, 0, 0, 0, :DIR_ID, :FILE_NM, :FILE_SZ, :FILE_AT, :FILE_MT, :FILE_CT, :FILE_ER, :MEDI_FM, :MEDI_WI, "
    L":MEDI_HE, :MEDI_DU, :MEDI_NF, 0, :CREA_TS, :MODI_TS)";
const wchar_t INSERT_ID3V1[] =
    L"INSERT INTO ID3V1 (FILE_ID, TITLE, ARTIST, ALBUM, YEAR_, COMMENT_, TRACK, GENRE)\nVALUES (:FILE_ID, :TITLE, "
    L":ARTIST, :ALBUM, :YEAR_, :COMMENT_, :TRACK, :GENRE)";
const wchar_t INSERT_ID3V2[] =
    L"INSERT INTO ID3V2 (FILE_ID, VERSION, FLAGS, SIZE_, FSBITS)\nVALUES (:FILE_ID, :VERSION, :FLAGS, :SIZE_, "
    L":FSBITS)";
const wchar_t INSERT_ID3V2_FRAME[] =
    L"INSERT INTO ID3V2_FRAME (FILE_ID, NO_, FRAME_ID, SIZE_, FLAGS, ENCODING, TYPE_, URL, DESCRIPTION, TEXT_, "
    L"BINARY_)\nVALUES (:FILE_ID, :NO_, :FRAME_ID, :SIZE_, :FLAGS, :ENCODING, :TYPE_, :URL, :DESCRIPTION, :TEXT_, "
    L":BINARY_)";
const wchar_t INSERT_APE[] =
    L"INSERT INTO APE (FILE_ID, VERSION, SIZE_, COUNT_, FLAGS)\nVALUES (:FILE_ID, :VERSION, :SIZE_, :COUNT_, :FLAGS)";
const wchar_t INSERT_APE_ITEM[] =
    L"INSERT INTO APE_ITEM (FILE_ID, NO_, SIZE_, FLAGS, KEY_, VALUE_)\nVALUES (:FILE_ID, :NO_, :SIZE_, :FLAGS, "
    L":KEY_, :VALUE_)";

// Whether the database's last failure on the connection is a conflict with another connection, which a
// later attempt may not meet, as the server's own codes tell it: a lock still held when the wait for it
// ended, a deadlock or a serialization failure (SQLite's BUSY and LOCKED, MariaDB's errors 1213 and 1205,
// PostgreSQL's SQLSTATEs 40001, 40P01 and 55P03), or a key another run wrote meanwhile (every key the
// program writes is an id it chose: PostgreSQL's 23505, MariaDB's 1062, SQLite's PRIMARYKEY).
bool __conflict(SQLConnection& connection)
{
    SQL::Connection* handle = connection.handle();
    if (!handle || handle->errorCode() != SQL::eServerError)
        return false;
    return handle->errorKind() == SQL::failConflict || handle->errorKind() == SQL::failKeyConflict;
}

// Whether such a conflict is a lock another connection held for the whole wait the database allows
// (SQLite's BUSY, MariaDB's 1205, PostgreSQL's 55P03 under lock_timeout), rather than a deadlock or a
// serialization failure among runs storing at once (SQLSTATE class 40), which the next attempt may
// not meet.
bool __lock_held(SQLConnection& connection)
{
    SQL::Connection* handle = connection.handle();
    return handle && handle->errorKind() == SQL::failConflict && std::strncmp(handle->errorState(), "40", 2) != 0;
}

// Whether the failure to read a table says that the table does not exist, by the database's code:
// PostgreSQL's 42P01, 42S02 (MariaDB's 1146, and ODBC's), or SQLite's "no such table" (which SQLite
// tells by its text alone, with the generic SQLITE_ERROR, natively or through its ODBC driver).
bool __table_missing(SQLConnection& connection, const String& driver, bool sqlite, const Exception& failure)
{
    SQL::Connection* handle = connection.handle();
    if (!handle || handle->errorCode() != SQL::eServerError)
        return false;
    const char* state = handle->errorState();
    if (!std::strcmp(state, "42P01") || !std::strcmp(state, "42S02"))
        return true;
    if (driver.startsWith(L"ZRNMariaDB") && handle->errorNative() == 1146)
        return true;
    return sqlite && (handle->errorNative() & 0xff) == 1 &&
           failure.toString().contains(L"no such table");
}

// Why a table refused the start check's row, by the database's code: the database, the user's grants or
// the table's columns, or the row's own values (a CHECK the table adds, a column of another type), which
// say nothing of the values of the files.
enum class WriteRefusal { readOnly, noGrant, noColumn, values, other };

// (sqlite: an SQLite database, natively or through its ODBC driver, which gives SQLite's code as the
// native one.)
WriteRefusal __write_refusal(SQLConnection& connection, const String& driver, bool sqlite, const Exception& failure)
{
    SQL::Connection* handle = connection.handle();
    if (!handle || handle->errorCode() != SQL::eServerError)
        return WriteRefusal::other;
    const char* state = handle->errorState();
    const int native = (int)handle->errorNative();
    if (sqlite) {
        // SQLite's READONLY, and CANTOPEN for a journal its folder does not take; a column it tells by
        // its text alone, with the generic SQLITE_ERROR; CONSTRAINT_CHECK.
        if (console::sqliteCannotWrite(connection))
            return WriteRefusal::readOnly;
        if ((native & 0xff) == 1 && failure.toString().contains(L"has no column named"))
            return WriteRefusal::noColumn;
        return native == 275 ? WriteRefusal::values : WriteRefusal::other;
    }
    const bool mariadb = driver.startsWith(L"ZRNMariaDB");
    // PostgreSQL's 42501 and 42703, MariaDB's 1142 and 1054 (ODBC's 42S22).
    if (!std::strcmp(state, "42501") || (mariadb && native == 1142))
        return WriteRefusal::noGrant;
    if (!std::strcmp(state, "42703") || !std::strcmp(state, "42S22") || (mariadb && native == 1054))
        return WriteRefusal::noColumn;
    // A CHECK (PostgreSQL's 23514, MariaDB's 4025) or a data exception (class 22).
    if (!std::strcmp(state, "23514") || !std::strncmp(state, "22", 2) || (mariadb && native == 4025))
        return WriteRefusal::values;
    return WriteRefusal::other;
}

// Writes why the start check found a table that cannot be read (table null) or written, and what to
// change; destroys the failure.
void __refused(Writer& err, const String& connStr, const wchar_t* table, WriteRefusal why, Exception* e)
{
    if (table)
        err << L"The table " << table << L" cannot be written [" << e->toString() << L"]";
    else
        err << L"The tables could not be read [" << e->toString() << L"]";
    const String schema = TagReader::schemaFor(connStr);
    switch (why) {
    case WriteRefusal::readOnly:
        err << L": " << console::kSQLiteWritable;
        break;
    case WriteRefusal::noGrant:
        err << L": grant this user INSERT on the seven tables (GRANT INSERT ON STOR_DIR, STOR_FILE, ID3V1, ID3V2, "
               L"ID3V2_FRAME, APE, APE_ITEM TO the user)";
        break;
    case WriteRefusal::noColumn:
        err << L": a column is missing: make the table again ";
        if (schema.isEmpty())
            err << L"as the files of media/schema/ make it";
        else
            err << L"from media/schema/" << schema << L" (installed as share/zrn/shelfscan/" << schema << L")";
        break;
    case WriteRefusal::values:
    case WriteRefusal::other:
        break;
    }
    err << L"; nothing was read" << endl;
    e->destroy();
}

// Whether a connection string opens an SQLite file, natively or through an SQLite ODBC driver.
bool __names_sqlite(const String& connStr)
{
    return console::isSQLiteDriver(SQLConnection::driverName(connStr)) || console::namesSQLiteOdbcDriver(connStr);
}

// Rolls back the open transaction, if any; false when the rollback failed (its failure is dropped:
// the cause is the one to tell).
bool __roll_back(SQLConnection& connection)
{
    if (!connection.inTransaction())
        return true;
    try {
        connection.rollbackTrans();
        return true;
    } catch (Exception* failure) {
        failure->destroy();
        return false;
    }
}

// A pause of a few milliseconds, longer with each attempt (up to a quarter of a second) and drawn at
// random, so that runs that met each other do not meet again at once.
void __pause(int attempt)
{
    static thread_local std::minstd_rand random((unsigned)std::chrono::steady_clock::now().time_since_epoch().count());
    std::uniform_int_distribution<int> milliseconds(1, 5 * std::min(attempt, 50));
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds(random)));
}

// A server's commit mark: the highest file and folder ids committed.
std::string __ids_mark(int64_t fileId, int32_t directoryTop)
{
    return std::to_string(fileId) + "/" + std::to_string(directoryTop);
}

// Largest binary frame value that is stored; longer ones are stored as NULL.
constexpr size_t BINARY_LIMIT = 100;

// Text as stored: a file-name byte that is not UTF-8 shows as U+FFFD.
void __set_string(SQLParam& param, const String& value)
{
    param.setValue(shownText(value), SQL::typeText);
}

// Text, or NULL for the empty text.
void __set_text(SQLParam& param, const String& value)
{
    if (value.isEmpty())
        param.setNull();
    else
        __set_string(param, value);
}

// A time stamp without time zone, or NULL for a time the system did not give.
void __set_time(SQLParam& param, const DateTime& value)
{
    if (value.date().isNull())
        param.setNull();
    else
        param.setValue(value, (short)SHRT_MIN);
}

// The start check's row of a table: ids no run gives (-1), a text, a time and bytes in every column
// that takes them, 0 in the others.
void __fill_probe(SQLParams& p, const DateTime& now)
{
    static const wchar_t* const times[] = {L"CREA_TS", L"MODI_TS", L"FILE_AT", L"FILE_MT", L"FILE_CT"};
    static const wchar_t* const texts[] = {L"PATH",     L"NAME", L"FILE_NM", L"FILE_ER",     L"MEDI_FM", L"MEDI_NF",
                                           L"TITLE",    L"ARTIST", L"ALBUM", L"YEAR_",       L"COMMENT_", L"FRAME_ID",
                                           L"URL",      L"DESCRIPTION", L"TEXT_", L"KEY_",   L"VALUE_"};
    const auto among = [](const String& name, const auto& names) {
        return std::any_of(std::begin(names), std::end(names), [&name](const wchar_t* n) { return name == n; });
    };
    for (size_t i = 0; i < p.count(); ++i) {
        SQLParam& param = p[i];
        const String& name = param.name();
        if (name == L"FILE_ID")
            param.setValue((int64_t)-1);
        else if (name == L"DIR_ID")
            param.setValue((int32_t)-1);
        else if (name == L"BINARY_")
            param.setValue(ByteString("x"), SQL::typeBinary);
        else if (among(name, times))
            __set_time(param, now);
        else if (among(name, texts))
            __set_string(param, L"x");
        else
            param.setValue((int32_t)0);
    }
}

// An INSERT prepared for the first file that needs it and run again for every later one, so that a
// file costs the database no more than its rows and its transaction.
class Insert {
public:
    Insert(SQLConnection& connection, const wchar_t* sql) : __query(connection), __sql(sql) {}

    // The parameters, the statement prepared first when it is not yet (or its prepare failed).
    SQLParams& params()
    {
        if (!__prepared) {
            __query.prepare(__sql);
            __prepared = true;
        }
        return __query.params();
    }
    void execute() { __query.execute(); }

private:
    SQLQuery __query;
    const wchar_t* const __sql;
    bool __prepared = false;
};

}  // namespace

// The statements of the seven tables on the reader's connection.
struct TagReader::Statements {
    explicit Statements(SQLConnection& connection)
        : directory(connection, INSERT_STOR_DIR), file(connection, INSERT_STOR_FILE), id3v1(connection, INSERT_ID3V1),
          id3v2(connection, INSERT_ID3V2), frame(connection, INSERT_ID3V2_FRAME), ape(connection, INSERT_APE),
          item(connection, INSERT_APE_ITEM)
    {
    }

    Insert directory, file, id3v1, id3v2, frame, ape, item;
};

// A file whose facts are gathered, waiting to be printed and stored, with the failure that stopped
// the gathering.
struct TagReader::Pending {
    Pending(const String& directory, const String& name) : directory(directory), name(name), info(this->directory, this->name)
    {
    }

    const String directory;
    const String name;
    FileInfo info;
    bool notes = true;  // the media report is printed or stored
    bool failed = false;
    String failure;        // the exception's full text, written when the file is printed
    bool special = false;  // what the path held when opened was no regular file: reported, not read
};

namespace {

// Size, times, tags and media facts of the file. A failure is kept with the file, not reported yet.
void __gather(TagReader& reader, TagReader::Pending& file)
{
    TagReader::FileInfo& info = file.info;
    const String path = file.directory + file.name;
    try {
        info.size = Files::size(path);
        int64_t accessTime, modifyTime, createTime;
        if (Files::time(path, &accessTime, &modifyTime, &createTime)) {
            info.access = DateTime((long long)accessTime);
            info.modify = DateTime((long long)modifyTime);
            info.create = DateTime((long long)createTime);
        }
        // Tags and media facts are read through one descriptor, opened without waiting: the file
        // listed may have been replaced by a FIFO since.
        File opened(path, TagWindows::OPEN_FLAGS, 0);
        if (!TagWindows::isRegular(opened)) {
            file.special = true;
            return;
        }
        if (file.name.toLowerCase().endsWith(L".mp3"))
            reader.readTag(opened, info);
        MediaInfo media(path, opened);
        if (file.notes)
            info.notes = media.inform_r();
        info.format = media.format();
        if (media.videoCount() != 0) {
            info.width = media.videoWidth(0);
            info.height = media.videoHeight(0);
            info.duration = media.videoDurationAsSeconds(0);
        } else if (media.audioCount() != 0) {
            info.duration = media.audioDurationAsSeconds(0);
        } else if (media.imageCount() != 0) {
            info.width = media.imageWidth(0);
            info.height = media.imageHeight(0);
        }
    } catch (Exception* e) {
        info.error = info.error.isEmpty() ? e->toString() : info.error + L"; " + e->toString();
        file.failed = true;
        file.failure = e->toStringAll();
        e->destroy();
    }
}

}  // namespace

// One thread that gathers the files handed to it, in the order given, while the caller prints and
// stores the ones gathered before them.
class TagReader::Gathering : public Thread {
public:
    explicit Gathering(TagReader& reader) : Thread(L"gather"), __reader(reader) {}
    // The owner calls end() first.
    ~Gathering() override { clear(); }

    // Hands a file over, to be gathered after those handed over before it.
    void add(Pending* file)
    {
        SingleLock<Mutex> hold(__lock);
        __files.push_back(file);
        __changed.broadcast();
    }
    // The oldest file once it is gathered, waited for while more than `ahead` files are handed over
    // and not taken; the caller owns it. Null when it is not gathered yet or none is left.
    Pending* take(size_t ahead)
    {
        SingleLock<Mutex> hold(__lock);
        while (__files.size() > ahead && __done == 0)
            __changed.wait(__lock);
        if (__done == 0)
            return nullptr;
        Pending* file = __files.front();
        __files.pop_front();
        --__started;
        --__done;
        return file;
    }
    // Drops the files not taken, once the one being gathered is done; how many they were.
    size_t clear()
    {
        SingleLock<Mutex> hold(__lock);
        while (__started != __done)
            __changed.wait(__lock);
        const size_t dropped = __files.size();
        for (Pending* file : __files)
            delete file;
        __files.clear();
        __started = __done = 0;
        return dropped;
    }
    // Drops what is left and ends the thread.
    void end()
    {
        clear();
        {
            SingleLock<Mutex> hold(__lock);
            __ending = true;
            __changed.broadcast();
        }
        join();
    }

protected:
    int run() override
    {
        for (;;) {
            Pending* file;
            {
                SingleLock<Mutex> hold(__lock);
                while (!__ending && __started == __files.size())
                    __changed.wait(__lock);
                if (__ending)
                    return 0;
                file = __files[__started++];
            }
            __gather(__reader, *file);
            SingleLock<Mutex> hold(__lock);
            ++__done;
            __changed.broadcast();
        }
    }

private:
    TagReader& __reader;
    Mutex __lock;
    CondVar __changed;
    std::deque<Pending*> __files;  // in the order handed over
    size_t __started = 0;          // files at the front whose gathering began
    size_t __done = 0;             // files at the front that are gathered
    bool __ending = false;
};

// What an SQLite database's files show of its commits, read without any lock: the header of the
// database file (its change counter, which every commit in rollback-journal mode rewrites, and the page
// count), the header of the write-ahead log's index (its change count and last frame, which every
// commit in WAL mode moves), the size and header of the rollback journal and the size and last write of
// the log, which a commit writes before and between its syncs (a commit slow to sync, as on a loaded
// disk, holds the lock a long time while the headers stay). The files stay open until the connection is closed:
// closing a descriptor of the database would drop the locks the library holds on it (record locks
// belong to the process).
class TagReader::SQLiteMark {
public:
    explicit SQLiteMark(const std::string& path) : __path(path)
    {
        // The library names its journal, log and log index after the real path of the database.
        char* real = ::realpath(path.c_str(), nullptr);
        const std::string named(real ? real : path.c_str());
        std::free(real);
        __index = named + "-shm";
        __journal = named + "-journal";
        __log = named + "-wal";
        __file = ::open(__path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    ~SQLiteMark()
    {
        for (int fd : {__file, __indexFile})
            if (fd >= 0)
                ::close(fd);
    }

    // The header bytes and the sizes, empty when the database file cannot be read.
    std::string read()
    {
        if (__file < 0)
            __file = ::open(__path.c_str(), O_RDONLY | O_CLOEXEC);
        if (__indexFile < 0)
            __indexFile = ::open(__index.c_str(), O_RDONLY | O_CLOEXEC);
        char bytes[DATABASE_HEADER + INDEX_HEADER];
        const ssize_t header = __file < 0 ? -1 : ::pread(__file, bytes, DATABASE_HEADER, 0);
        if (header <= 0)
            return std::string();
        const ssize_t index = __indexFile < 0 ? 0 : ::pread(__indexFile, bytes + header, INDEX_HEADER, 0);
        std::string mark(bytes, (size_t)header + (size_t)std::max<ssize_t>(index, 0));
        // The journal's header too, which a commit writes (a nonce of its own) and rewrites between its
        // syncs, and which a rolled-back attempt of this run leaves as it found it (gone, empty, or zeroed
        // where the journal persists); the log's last write, which only commits make.
        struct stat st;
        if (::stat(__journal.c_str(), &st) != 0) {
            mark += "/-";
        } else {
            mark += "/" + std::to_string((long long)st.st_size) + ":";
            const int journal = ::open(__journal.c_str(), O_RDONLY | O_CLOEXEC);
            if (journal >= 0) {
                char head[JOURNAL_HEADER];
                const ssize_t n = ::pread(journal, head, sizeof head, 0);
                ::close(journal);  // the library locks the database file, never its journal
                mark.append(head, (size_t)std::max<ssize_t>(n, 0));
            }
        }
        if (::stat(__log.c_str(), &st) != 0)
            mark += "/-";
        else
            mark += "/" + std::to_string((long long)st.st_size) + "@" + std::to_string((long long)st.st_mtim.tv_sec) +
                    "." + std::to_string((long)st.st_mtim.tv_nsec);
        return mark;
    }

    // Whether the path no longer names the file opened at the start (moved, replaced by another file,
    // removed); then whether it names another file now, and the name that reaches the file opened, as
    // /proc/self/fd/N leads to it (empty when no name does).
    bool moved(bool& replaced, std::string& reachedBy) const
    {
        struct stat opened, named;
        if (__file < 0 || ::fstat(__file, &opened) != 0)
            return false;
        replaced = ::stat(__path.c_str(), &named) == 0;
        if (replaced && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
            return false;
        reachedBy.clear();
        char link[64], target[PATH_MAX + 1];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", __file);
        const ssize_t n = opened.st_nlink == 0 ? -1 : ::readlink(link, target, PATH_MAX);
        struct stat there;
        if (n > 0 && (target[n] = '\0', ::stat(target, &there) == 0) && there.st_dev == opened.st_dev &&
            there.st_ino == opened.st_ino)
            reachedBy = link;
        return true;
    }

private:
    static constexpr size_t DATABASE_HEADER = 100;
    static constexpr size_t INDEX_HEADER = 48;
    static constexpr size_t JOURNAL_HEADER = 28;
    const std::string __path;
    std::string __index, __journal, __log;
    int __file = -1;
    int __indexFile = -1;
};

TagReader::TagReader(const MainArguments& args)
    : __arguments(args), __driver(SQLConnection::driverName(args.database())), __connection(nullptr),
      __directoryId(0), __directoryTop(0), __fileId(0), __idsRead(false), __storingDirectoryId(0),
      __storingFileId(0), __equalLine(L'=', 80), __dashLine(L'-', 80), __failed(false), __stopped(false),
      __stored(0), __notStored(0), __lockWaits(0), __lockSaid(false), __sqliteMark(nullptr), __gathering(nullptr),
      __statements(nullptr)
{
    if (__driver.isEmpty())
        return;
    if (__names_sqlite(args.database())) {
        const String file = console::sqliteFile(args.database());
        if (!file.isEmpty())
            __sqliteMark = ZRN_NEW SQLiteMark(UTF8Encoder::encode(file).data());
    }
    __connection = ZRN_NEW SQLConnection(__driver);
    try {
        // An open that reads the database (SQLCipher's, to check the key) meets the locks the start check
        // meets and waits for them as it does.
        __mark = __sqliteMark ? __sqliteMark->read() : std::string();
        for (int attempt = 1, waits = 0;; ++attempt) {
            try {
                __connection->open(args.database());
                break;
            } catch (Exception* e) {
                const bool conflict = __sqliteMark && __conflict(*__connection) && __lock_held(*__connection);
                if (!conflict)
                    throw;
                if (triesAgainAtStart(attempt, waits, e))
                    continue;
                __lockedAtOpen = true;
                __connection->destroy();
                __connection = nullptr;
                return;
            }
        }
        args.output() << L"Database connected. [" << __connection->getServerInfo() << L"] Using ["
                      << SQLConnection::maskConnStr(args.database()) << L"]" << endl;
        console::warnUnknownKeys(args.errout(), L"database", args.database());
    } catch (Exception*) {
        __connection->destroy();
        __connection = nullptr;
        delete __sqliteMark;
        __sqliteMark = nullptr;
        throw;
    }
}

TagReader::~TagReader()
{
    if (__gathering) {
        __gathering->end();
        delete __gathering;
    }
    delete __statements;
    if (__connection)
        __connection->destroy();
    delete __sqliteMark;  // once the connection has let its locks go
}

void TagReader::report(Exception* e)
{
    __failed = true;
    __arguments.errout() << e->toStringAll() << endl;
    e->destroy();
}

void TagReader::readDir(const String& directory)
{
    walk(directory);
}

void TagReader::walk(const String& directory)
{
    if (!TagWindows::firstVisit(directory, __walked))
        return;
    // A file never waits across a folder's start or end, so that a failure that ends a folder's walk
    // ends the same folder's walk as when the files are read one after the other.
    try {
        Dir dir(directory);
        Dir::Entry entry;
        // Once storing stopped, the rest of the tree is listed only to count the files not stored.
        while (!stopsForSignal() && dir.read(entry)) {
            const String name = entry.name();
            if (!entry.isDir()) {
                queue(dir.path(), name);
            } else if (!TagWindows::isDotEntry(name) && !MediaInfo::isLinkFolder(name)) {
                // (A run's folder of links, where the temporary folder lies in the tree, is no media.)
                flush();
                try {
                    walk(dir.path() + name);
                } catch (Exception* e) {
                    report(e);
                }
            }
        }
    } catch (Exception*) {
        flush();
        throw;
    }
    flush();
}

void TagReader::read(const String& directory, const String& name)
{
    queue(directory, name);
    flush();
}

void TagReader::queue(const String& directory, const String& name)
{
    const String path = directory + name;
    if (stopsForSignal())
        return;
    if (__stopped) {
        if (!TagWindows::isSpecialFile(path))
            ++__notStored;
        return;
    }
    if (TagWindows::isSpecialFile(path)) {
        flush();
        __failed = true;
        TagWindows::reportSpecial(__arguments.errout(), path);
        return;
    }
    Pending* next = ZRN_NEW Pending(directory, name);
    next->notes = __arguments.verbose() || (!__arguments.dryrun() && __connection && __connection->connected());
    if (!__gathering) {
        Gathering* gathering = ZRN_NEW Gathering(*this);
        try {
            gathering->start();
            __gathering = gathering;
        } catch (Exception* e) {
            e->destroy();  // no thread to spare: each file is gathered here, after the one before
            delete gathering;
        }
    }
    if (!__gathering) {
        __gather(*this, *next);
        finishAndDelete(next);
        return;
    }
    __gathering->add(next);
    // What is gathered is printed and stored at once; the thread waits for nothing while it is at
    // most GATHER_AHEAD files ahead.
    while (!__stopped) {
        Pending* file = __gathering->take(GATHER_AHEAD);
        if (!file)
            break;
        finishAndDelete(file);
    }
}

void TagReader::flush()
{
    while (__gathering && !__stopped) {
        Pending* file = __gathering->take(0);
        if (!file)
            break;
        finishAndDelete(file);
    }
}

void TagReader::finishAndDelete(Pending* file)
{
    try {
        finish(*file);
    } catch (Exception*) {
        delete file;
        if (__gathering)
            __gathering->clear();
        throw;
    }
    delete file;
    if (__stopped && __gathering)
        __notStored += (int64_t)__gathering->clear();
}

bool TagReader::stopsForSignal()
{
    if (__signal == 0 && console::StopSignals::taken() != 0) {
        __signal = console::StopSignals::taken();
        __stopped = true;
        console::StopSignals::acknowledge();
    }
    return __signal != 0;
}

void TagReader::finish(Pending& file)
{
    if (stopsForSignal())
        return;
    if (file.special) {
        __failed = true;
        TagWindows::reportSpecial(__arguments.errout(), file.directory + file.name);
        return;
    }
    if (file.failed) {
        __failed = true;
        __arguments.errout() << file.failure << endl;
    }
    const FileInfo& info = file.info;
    // One file's failure never ends the run.
    try {
        print(info);
    } catch (Exception* e) {
        report(e);
    }
    if (__arguments.dryrun() || !__connection || !__connection->connected() || __stopped)
        return;
    for (int attempt = 1, counted = 0;; ++attempt) {
        __storedLines.reset();
        try {
            // The ids are read before the file's transaction: SQLite lets a transaction that has read
            // wait for no other writer's lock.
            if (!__idsRead)
                refreshIds();
            // Before the transaction's first write (which takes the lock in the log's index, and may put
            // pages in the log) and before its commit: the file's rows go into no other database.
            if (stopsForMove()) {
                ++__notStored;
                return;
            }
            __connection->startTrans();
            persist(info);
            if (stopsForMove()) {
                ++__notStored;
                return;
            }
            __connection->commitTrans();
            __lockWaits = 0;
            break;
        } catch (Exception* e) {
            const bool conflict = __conflict(*__connection);
            // A read of the ids that waited in vain counts too: an SQLite database another program
            // holds in its exclusive locking mode shuts out readers as well.
            const bool lockHeld = conflict && __lock_held(*__connection);
            // An SQLite file that turned read-only since the start check (its mode changed, or the file
            // moved or replaced by another: SQLite's READONLY_DBMOVED) takes no file after this one.
            const bool readOnly = __names_sqlite(__arguments.database()) &&
                                  __write_refusal(*__connection, __driver, true, *e) == WriteRefusal::readOnly;
            // A database that ended the transaction by itself (SQLite does when its disk is full or a
            // write fails; a conflict aside), or one that cannot start or roll back one, takes no more
            // files.
            const bool stop = (__connection->inTransaction() ? !__roll_back(*__connection) : !conflict) || readOnly;
            __storedLines.reset();
            // SQLite refuses to write a file moved under it (READONLY_DBMOVED): told as the move.
            if (readOnly && stopsForMove()) {
                __arguments.errout() << L"Not stored [" << file.directory << file.name << L"] " << e->toStringAll()
                                     << endl;
                e->destroy();
                ++__notStored;
                return;
            }
            // A wait during which the database took a commit was no held lock, whatever the load: other
            // runs took the lock in turn and let it go, and the file is stored again as after any
            // conflict among runs. Nor does it count as an attempt: while the others go on committing,
            // the file waits its turn (a key another run took meanwhile alike).
            const bool committed = conflict && !stop && committedSinceMark();
            if (committed)
                __lockWaits = 0;
            // A lock another connection held for a whole wait, with nothing committed meanwhile: the run
            // waits for it a few more times, as the start check does, for all its files together,
            // saying so once; then it stores no more, as nothing after this file would get the lock
            // either.
            if (lockHeld && !stop && !committed) {
                if (++__lockWaits < LOCK_WAITS) {
                    if (!__lockSaid)
                        __arguments.errout() << L"Another connection holds the database [" << e->toString()
                                             << L"]: the run waits for it at most " << (LOCK_WAITS - 1)
                                             << L" more times, for all files together, then stops storing" << endl;
                    __lockSaid = true;
                    e->destroy();
                    __pause(attempt);
                    __idsRead = false;
                    continue;
                }
                __lockCause = e->toString();
            }
            // Another run storing into the same tables met this one (a deadlock, a lock held past the
            // wait) or took the ids: after a pause the file is stored again, with the ids after those
            // then in the tables.
            if (!stop && __lockCause.isEmpty() &&
                (committed || (++counted < STORE_ATTEMPTS && (conflict || idsTakenByAnotherRun())))) {
                e->destroy();
                __pause(attempt);
                __idsRead = false;
                continue;
            }
            __failed = true;
            __stopped = stop || !__lockCause.isEmpty();
            ++__notStored;
            __arguments.errout() << L"Not stored [" << file.directory << file.name << L"] " << e->toStringAll()
                                 << endl;
            e->destroy();
            return;
        }
    }
    if (info.directory != __lastDirectory) {
        __lastDirectory = info.directory;
        __directoryId = __directoryTop = __storingDirectoryId;
    }
    // This run's commit is no other connection's: the mark is taken after it (a server's from the ids
    // just committed, without asking it).
    __mark = __sqliteMark ? __sqliteMark->read() : __ids_mark(__fileId, __directoryTop);
    ++__stored;
    __storedLines.flushTo(__arguments.output());
    __arguments.output().flush();  // before anything the next file writes on the error writer
}

bool TagReader::stopsForMove()
{
    std::string reachedBy;
    if (!__sqliteMark || !__sqliteMark->moved(__replaced, reachedBy))
        return false;
    __moved = __stopped = __failed = true;
    if (!reachedBy.empty())
        __movedTo = Files::realpath(String(std::wstring(reachedBy.begin(), reachedBy.end()).c_str()));
    // The log beside the name would give the run's commits to whatever file the name reaches next. (A
    // checkpoint waits for no transaction of its own connection: the file's is rolled back first.)
    __roll_back(*__connection);
    try {
        SQLQuery q(*__connection);
        q.execute(L"PRAGMA wal_checkpoint(TRUNCATE)");
    } catch (Exception* e) {
        e->destroy();
    }
    return true;
}

// The highest committed file and folder ids (the first ones' predecessors in an empty database).
static std::pair<int64_t, int32_t> highestIds(SQLConnection& connection)
{
    SQLQuery q(connection);
    q.execute(L"SELECT COALESCE(MAX(DIR_ID), 1000) FROM STOR_DIR");
    q.fetch();
    const int32_t directoryTop = q.fields()[0].asInt32();
    q.execute(L"SELECT COALESCE(MAX(FILE_ID), 10000) FROM STOR_FILE");
    q.fetch();
    return {q.fields()[0].asInt64(), directoryTop};
}

void TagReader::readIds()
{
    const std::pair<int64_t, int32_t> ids = highestIds(*__connection);
    __fileId = ids.first;
    __directoryTop = ids.second;
    __idsRead = true;
}

std::string TagReader::commitMark()
{
    if (__sqliteMark)
        return __sqliteMark->read();
    // A server's reader waits for no writer's row lock, so the highest ids committed say whether another
    // run stored a file, and only that (PostgreSQL's snapshot and WAL position move with any database's
    // transactions and this run's rolled-back rows; its commit count with read-only ones, a second late;
    // MariaDB's counters with this run's reads, or need PROCESS). Read outside a transaction, where
    // MariaDB takes no locks at any isolation level. A lock on the whole table (PostgreSQL's ACCESS
    // EXCLUSIVE) shuts this read out too: nothing is known, and the wait counts.
    try {
        const std::pair<int64_t, int32_t> ids = highestIds(*__connection);
        return __ids_mark(ids.first, ids.second);
    } catch (Exception* e) {
        e->destroy();
        return std::string();
    }
}

bool TagReader::committedSinceMark()
{
    const std::string now = commitMark();
    const bool committed = !now.empty() && !__mark.empty() && now != __mark;
    if (!now.empty())
        __mark = now;
    return committed;
}

void TagReader::refreshIds()
{
    try {
        __connection->startTrans();
        readIds();
        __connection->commitTrans();
    } catch (Exception*) {
        __roll_back(*__connection);
        throw;
    }
}

bool TagReader::idsTakenByAnotherRun()
{
    if (!__idsRead)
        return false;
    const int64_t fileId = __fileId;
    const int32_t directoryTop = __directoryTop;
    const int32_t directoryId = __storingDirectoryId;
    const bool newFolder = directoryId > directoryTop;
    try {
        refreshIds();
    } catch (Exception* e) {
        e->destroy();  // the file's own failure is the one to tell
        __fileId = fileId;
        __directoryTop = directoryTop;
        return false;
    }
    if ((__storingFileId != 0 && __fileId >= __storingFileId) || (newFolder && __directoryTop >= directoryId))
        return true;
    // Not taken: the ids go on as they were, past the one the failed file was given.
    __fileId = fileId;
    __directoryTop = directoryTop;
    return false;
}

bool TagReader::checkTables()
{
    if (__lockedAtOpen)
        return false;
    if (__arguments.dryrun() || !__connection || !__connection->connected())
        return true;
    static const wchar_t* const tables[] = {L"STOR_DIR", L"STOR_FILE", L"ID3V1", L"ID3V2", L"ID3V2_FRAME", L"APE", L"APE_ITEM"};
    __mark = commitMark();
    String missing, cause;
    for (const wchar_t* table : tables) {
        for (int attempt = 1, waits = 0;; ++attempt) {
            try {
                __connection->startTrans();
                {
                    SQLQuery q(*__connection);
                    q.execute(String(L"SELECT COUNT(*) FROM ") + table + L" WHERE 1 = 0");
                }
                __connection->commitTrans();
                break;
            } catch (Exception* e) {
                // A lock another connection holds past the wait says nothing of the tables: one that other
                // runs storing at once take and let go (the database shows their commits) is waited for
                // again, one held with nothing committed a few times.
                const bool conflict = __conflict(*__connection);
                __roll_back(*__connection);
                if (conflict) {
                    if (triesAgainAtStart(attempt, waits, e))
                        continue;
                    return false;
                }
                // Only a table the database says does not exist is missing; any other failure (no
                // permission, a file that is no database, a session the server ended) is told as
                // the database tells it, and no schema would mend it.
                // An SQLite database in write-ahead logging is read through its index beside it, which
                // a folder closed to writing keeps from being made: that is told as for a write.
                const bool sqlite = __names_sqlite(__arguments.database());
                if (!__table_missing(*__connection, __driver, sqlite, *e)) {
                    const WriteRefusal why = __write_refusal(*__connection, __driver, sqlite, *e);
                    __refused(__arguments.errout(), __arguments.database(), nullptr,
                              why == WriteRefusal::readOnly ? why : WriteRefusal::other, e);
                    return false;
                }
                if (cause.isEmpty())
                    cause = e->toString();
                e->destroy();
                missing = missing.isEmpty() ? String(table) : missing + L", " + table;
                break;
            }
        }
    }
    if (missing.isEmpty())
        return checkWrites();
    Writer& err = __arguments.errout();
    err << L"The database lacks the tables " << missing << L" [" << cause << L"]: ";
    const String schema = schemaFor(__arguments.database());
    if (schema.isEmpty())
        err << L"make the seven tables as the files of media/schema/ do";
    else
        err << L"load media/schema/" << schema << L" into it first (installed as share/zrn/shelfscan/" << schema
            << L")";
    err << L"; nothing was read" << endl;
    return false;
}

bool TagReader::triesAgainAtStart(int attempt, int& waits, Exception* e)
{
    const bool committed = committedSinceMark();
    if (committed)
        waits = 0;
    if (committed || ++waits < CHECK_ATTEMPTS) {
        e->destroy();
        __pause(attempt);
        return true;
    }
    __arguments.errout() << L"The tables could not be read: another connection holds the database [" << e->toString()
                         << L"]; nothing was read" << endl;
    e->destroy();
    return false;
}

bool TagReader::checkWrites()
{
    if (!__statements)
        __statements = ZRN_NEW Statements(*__connection);
    Statements& st = *__statements;
    const std::pair<const wchar_t*, Insert*> rows[] = {
        {L"STOR_DIR", &st.directory}, {L"STOR_FILE", &st.file}, {L"ID3V1", &st.id3v1}, {L"ID3V2", &st.id3v2},
        {L"ID3V2_FRAME", &st.frame},  {L"APE", &st.ape},        {L"APE_ITEM", &st.item}};
    const wchar_t* table = L"";
    try {
        __connection->startTrans();
        const DateTime now = DateTime::getCurrentLocalTime();
        for (const auto& row : rows) {
            table = row.first;
            __fill_probe(row.second->params(), now);
            row.second->execute();
        }
        __connection->rollbackTrans();
        return true;
    } catch (Exception* e) {
        // A lock another connection holds says nothing of the tables: storing meets it and waits for it.
        // Nor does a refusal of the row's values: storing tells it for the files whose values it refuses.
        const bool conflict = __conflict(*__connection);
        const WriteRefusal why = __write_refusal(*__connection, __driver, __names_sqlite(__arguments.database()), *e);
        __roll_back(*__connection);
        if (conflict || why == WriteRefusal::values) {
            e->destroy();
            return true;
        }
        __refused(__arguments.errout(), __arguments.database(), table, why, e);
        return false;
    }
}

String TagReader::schemaFor(const String& connStr)
{
    if (__names_sqlite(connStr))
        return L"sqlite.sql";
    const String driver = SQLConnection::driverName(connStr);
    if (driver.startsWith(L"ZRNPostgreSQL"))
        return L"postgresql.sql";
    if (driver.startsWith(L"ZRNMariaDB"))
        return L"mariadb.sql";
    return String();
}

void TagReader::readTag(File& file, FileInfo& info)
{
    unsigned char head[TagWindows::HEAD];
    bool apeRead = false;
    const size_t headRead = readFully(file, head, sizeof head);
    if (headRead >= ID3v2::HEADER_SIZE && hasMagic(head, "ID3")) {
        if (!info.id3v2.read(file, head)) {
            // The size the header claims stays known when the tag was refused for it.
            const int64_t claimed = info.id3v2.size();
            info.id3v2.clear();
            const int64_t held = file.size() - (int64_t)ID3v2::HEADER_SIZE;
            if (claimed > held)
                info.error = String::format(L"ID3v2 tag not read: its header claims %lld bytes, the file holds "
                                            L"%lld after the header",
                                            (long long)claimed, (long long)held);
        }
    } else if (headRead == sizeof head && hasMagic(head, "APETAGEX")) {
        apeRead = info.ape.read(file, head, 0);
        if (!apeRead)
            info.ape.clear();
    }
    unsigned char tail[TagWindows::TAIL];
    if (!TagWindows::readTail(file, tail))
        return;
    if (!apeRead) {
        bool found = false;
        if (hasMagic(tail, "APETAGEX"))
            found = info.ape.read(file, tail, -(int64_t)TagWindows::TAIL);
        else if (hasMagic(tail + TagWindows::TAIL_FOOTER, "APETAGEX"))
            found = info.ape.read(file, tail + TagWindows::TAIL_FOOTER, -(int64_t)APEv2::BLOCK_SIZE);
        if (!found)
            info.ape.clear();
    }
    if (hasMagic(tail + TagWindows::TAIL_ID3V1, "TAG"))
        info.id3v1.read(tail + TagWindows::TAIL_ID3V1);
}

void TagReader::print(const FileInfo& info)
{
    Writer& out = __arguments.output();
    out << __equalLine << endl;
    out << L"DIR [" << info.directory << L"]" << endl;
    out << L"FILE[" << info.name << L"]" << endl;
    const int tags = info.id3v2.version() * 100 + (int)(info.ape.version() / 100) + info.id3v1.version();
    out << String::format(L"    tags[%03d]", tags) << L" size[" << (unsigned long long)info.size << L"]"
        << L" mtime[" << info.modify.toString() << L"]" << L" notes[" << info.error << L"]" << endl;
    out << L"    format[" << info.format << L"]" << L" width[" << info.width << L"]" << L" height[" << info.height
        << L"]" << L" duration[" << (unsigned long long)info.duration << L"]" << endl;
    if (!__arguments.verbose())
        return;
    if (info.id3v2.version() > 0) {
        out << __dashLine << endl << info.id3v2.toString() << endl;
        for (size_t i = 0; i < info.id3v2.frames().size(); ++i)
            out << info.id3v2.frame(i)->toString() << endl;
    }
    if (info.ape.version() != 0) {
        out << __dashLine << endl << info.ape.toString() << endl;
        for (size_t i = 0; i < info.ape.items().size(); ++i)
            out << info.ape.item(i)->toString() << endl;
    }
    if (info.id3v1.version() > 0)
        out << __dashLine << endl << info.id3v1.toString() << endl;
    out << __dashLine << endl << info.notes << endl;
}

void TagReader::persist(const FileInfo& info)
{
    Writer& out = __storedLines;
    const bool verbose = __arguments.verbose();
    out << __dashLine << endl;
    __storingDirectoryId = 0;
    __storingFileId = 0;
    if (!__statements)
        __statements = ZRN_NEW Statements(*__connection);
    Statements& st = *__statements;
    const DateTime now = DateTime::getCurrentLocalTime();

    // A folder's row goes with its first file that is stored: the reader moves on to the folder only
    // once that file is committed (finish), so a file rolled back leaves the row to the next one.
    const bool newFolder = info.directory != __lastDirectory;
    const int32_t directoryId = newFolder ? __directoryTop + 1 : __directoryId;
    __storingDirectoryId = directoryId;
    if (newFolder) {
        SQLParams& p = st.directory.params();
        p[0].setValue((int32_t)directoryId);
        __set_string(p[1], info.directory);
        __set_time(p[2], now);
        __set_time(p[3], now);
        st.directory.execute();
        out << L"    INSERT STOR_DIR [" << directoryId << L"][" << info.directory << L"]" << endl;
    }

    __storingFileId = ++__fileId;
    {
        SQLParams& p = st.file.params();
        p.byName(L"FILE_ID").setValue((int64_t)__fileId);
        __set_string(p.byName(L"NAME"), info.name);
        p.byName(L"DIR_ID").setValue((int32_t)directoryId);
        __set_string(p.byName(L"FILE_NM"), info.name);
        p.byName(L"FILE_SZ").setValue((uint64_t)info.size);
        __set_time(p.byName(L"FILE_AT"), info.access);
        __set_time(p.byName(L"FILE_MT"), info.modify);
        __set_time(p.byName(L"FILE_CT"), info.create);
        __set_string(p.byName(L"FILE_ER"), info.error);
        __set_string(p.byName(L"MEDI_FM"), info.format);
        p.byName(L"MEDI_WI").setValue((uint32_t)info.width);
        p.byName(L"MEDI_HE").setValue((uint32_t)info.height);
        p.byName(L"MEDI_DU").setValue((uint64_t)info.duration);
        __set_string(p.byName(L"MEDI_NF"), info.notes);
        __set_time(p.byName(L"CREA_TS"), now);
        __set_time(p.byName(L"MODI_TS"), now);
        st.file.execute();
        out << L"    INSERT STOR_FILE [" << (long long)__fileId << L"][" << info.name << L"]" << endl;
    }

    if (info.id3v1.version() > 0) {
        const ID3v1& tag = info.id3v1;
        if (tag.title().isEmpty()) {
            __arguments.errout() << L"Title is NULL " << tag.toString() << L" [" << info.directory << info.name
                                 << L"]" << endl;
        } else {
            SQLParams& p = st.id3v1.params();
            p.byName(L"FILE_ID").setValue((int64_t)__fileId);
            p.byName(L"TITLE").setValue(tag.title(), SQL::typeText);
            __set_text(p.byName(L"ARTIST"), tag.artist());
            __set_text(p.byName(L"ALBUM"), tag.album());
            __set_text(p.byName(L"YEAR_"), tag.year());
            __set_text(p.byName(L"COMMENT_"), tag.comment());
            p.byName(L"TRACK").setValue((int32_t)tag.track());
            p.byName(L"GENRE").setValue((int32_t)tag.genre());
            st.id3v1.execute();
            if (verbose)
                out << L"    INSERT ID3V1" << endl;
        }
    }

    if (info.id3v2.version() > 0) {
        const ID3v2& tag = info.id3v2;
        {
            SQLParams& p = st.id3v2.params();
            p.byName(L"FILE_ID").setValue((int64_t)__fileId);
            p.byName(L"VERSION").setValue((int32_t)tag.version());
            p.byName(L"FLAGS").setValue((int32_t)tag.flags());
            p.byName(L"SIZE_").setValue((uint32_t)tag.size());
            p.byName(L"FSBITS").setValue((uint32_t)tag.fsbits());
            st.id3v2.execute();
        }
        SQLParams& p = st.frame.params();
        for (size_t i = 0; i < tag.frames().size(); ++i) {
            const ID3v2Frame& frame = *tag.frame(i);
            p.byName(L"FILE_ID").setValue((int64_t)__fileId);
            p.byName(L"NO_").setValue((int32_t)(i + 1));
            p.byName(L"FRAME_ID").setValue(frame.id(), SQL::typeText);
            p.byName(L"SIZE_").setValue((uint32_t)frame.size());
            p.byName(L"FLAGS").setValue((int16_t)frame.flags());
            p.byName(L"ENCODING").setValue((int32_t)frame.encoding());
            p.byName(L"TYPE_").setValue((int32_t)frame.type());
            __set_text(p.byName(L"URL"), frame.url());
            __set_text(p.byName(L"DESCRIPTION"), frame.description());
            __set_text(p.byName(L"TEXT_"), frame.text());
            const ByteString& binary = frame.binary();
            if (!binary.isEmpty() && binary.length() <= BINARY_LIMIT)
                p.byName(L"BINARY_").setValue(binary, SQL::typeBinary);
            else
                p.byName(L"BINARY_").setNull();
            st.frame.execute();
        }
        if (verbose)
            out << L"    INSERT ID3V2 ID3V2_FRAME[" << (unsigned long)tag.frames().size() << L"]" << endl;
    }

    if (info.ape.version() != 0) {
        const APEv2& tag = info.ape;
        {
            SQLParams& p = st.ape.params();
            p.byName(L"FILE_ID").setValue((int64_t)__fileId);
            p.byName(L"VERSION").setValue((uint32_t)tag.version());
            p.byName(L"SIZE_").setValue((uint32_t)tag.size());
            p.byName(L"COUNT_").setValue((uint32_t)tag.count());
            p.byName(L"FLAGS").setValue((int32_t)tag.flags());
            st.ape.execute();
        }
        SQLParams& p = st.item.params();
        for (size_t i = 0; i < tag.items().size(); ++i) {
            const APEv2Item& item = *tag.item(i);
            p.byName(L"FILE_ID").setValue((int64_t)__fileId);
            p.byName(L"NO_").setValue((int32_t)(i + 1));
            p.byName(L"SIZE_").setValue((uint32_t)item.size());
            p.byName(L"FLAGS").setValue((int32_t)item.flags());
            p.byName(L"KEY_").setValue(item.key(), SQL::typeText);
            __set_text(p.byName(L"VALUE_"), item.value());
            st.item.execute();
        }
        if (verbose)
            out << L"    INSERT APE APE_ITEM[" << (unsigned long)tag.items().size() << L"]" << endl;
    }
}
