// The cataloguer's main work: walks a folder tree (or takes one file), gathers each file's size,
// times, tags and media facts, prints them and stores them in seven tables, one transaction a file.
#pragma once

#include "media/APEv2.h"
#include "media/ID3v1.h"
#include "media/ID3v2.h"
#include "media/MainArguments.h"
#include "zrn/DateTime.h"
#include "zrn/String.h"
#include "zrn/StringWriter.h"

#include <cstdint>
#include <set>
#include <string>

using namespace ZRN_NS;

namespace ZRN_NS {
class Exception;
class SQLConnection;
class SQLParam;
}  // namespace ZRN_NS

class TagReader {
public:
    // What is known of one file.
    struct FileInfo {
        FileInfo(const String& directory, const String& name) : directory(directory), name(name) {}

        const String& directory;  // ends with the separator
        const String& name;
        uint64_t size = 0;
        DateTime access, modify, create;  // null when the system gave none
        String error;                     // message of the failure that stopped the reading
        String notes;                     // the media library's cleaned report
        String format;
        uint32_t width = 0, height = 0;
        uint64_t duration = 0;  // seconds
        ID3v1 id3v1;
        ID3v2 id3v2;
        APEv2 ape;
    };

    // Connects when the database string names a driver.
    explicit TagReader(const MainArguments& args);
    // Closes the connection; an open transaction is rolled back.
    ~TagReader();

    // Every file of the tree, in listing order; each real folder once, however many links lead to it.
    // A sub-folder that cannot be listed is reported and the walk goes on. The facts of a file are
    // gathered on a worker thread, a few files of the same folder ahead of the one printed and stored;
    // output and rows come in the order of the files, as when they are read one after the other.
    void readDir(const String& directory);
    // One regular file: gather, print, store. Other kinds of file (FIFOs, devices), in a folder or
    // given alone, and one found when the file is opened, are reported, never read, and fail the run.
    void read(const String& directory, const String& name);
    // Finds the tags by their magic bytes at the start and the end of the open file and reads them; a
    // file shorter than a probe window is searched in the bytes it holds.
    void readTag(File& file, FileInfo& info);
    void print(const FileInfo& info);
    // The file's rows, in the open transaction; a new folder's row with the first file of it. The
    // caller moves on to the folder once the transaction is committed.
    void persist(const FileInfo& info);
    // Whether a signal asked the run to stop (then stopped too).
    bool stopsForSignal();

    // Whether the seven tables can be read and written (one row of each is written and rolled back);
    // when not, writes which are missing and the schema file to load, or what keeps a table from being
    // written and what to change (a read-only file, no INSERT granted, a column missing), or, where
    // the database gave another reason, that reason. True without a connection and in a dry run,
    // which store nothing.
    bool checkTables();
    // The file of media/schema/ that makes the tables for a connection string's database (an SQLite
    // file also when an SQLite ODBC driver opens it), empty when none is shipped.
    static String schemaFor(const String& connStr);

    const MainArguments& args() const { return __arguments; }
    // True when anything could not be read, printed or stored.
    bool failed() const { return __failed; }
    // True when the database ended a file's transaction by itself, or one could not be started or
    // rolled back, or another connection held a lock through every wait the run gives it: nothing
    // more is read or stored, and the rest of the tree is only listed, to count its files.
    bool stopped() const { return __stopped; }
    // The signal (SIGINT, SIGTERM) that stopped the run before a file was printed and stored: no
    // further file is read, printed or stored; 0 for none.
    int signal() const { return __signal; }
    // Files whose rows were committed.
    int64_t stored() const { return __stored; }
    // Files that were to be stored and were not: those whose rows were rolled back, and once storing
    // stopped, every file of the tree left (listed, not read).
    int64_t notStored() const { return __notStored; }
    // When storing stopped for a lock another connection held through every wait the run gives it:
    // the database's complaint; else empty.
    const String& lockCause() const { return __lockCause; }
    // When storing stopped because the SQLite file named was moved, replaced by another file or removed
    // while the run stored: true; replaced() tells whether the name now reaches another file, movedTo()
    // the name that reaches the file the run stored into (empty when none does).
    bool moved() const { return __moved; }
    bool replaced() const { return __replaced; }
    const String& movedTo() const { return __movedTo; }
    // Waits for a lock held by another connection that the run gives all its files together.
    static constexpr int LOCK_WAITS = 5;

    struct Pending;

private:
    TagReader(const TagReader&) = delete;
    TagReader& operator=(const TagReader&) = delete;

    const MainArguments& __arguments;
    const String __driver;  // the database string's driver, empty for none
    SQLConnection* __connection;
    String __lastDirectory;  // the folder whose row is committed last, and its id
    int32_t __directoryId;
    // The highest ids known to be taken (read from the tables before the first file is stored, and
    // again when another run took the ids a file was given); the last file's id while it is stored.
    int32_t __directoryTop;
    int64_t __fileId;
    bool __idsRead;
    int32_t __storingDirectoryId;  // the ids the file being stored was given (0: none yet)
    int64_t __storingFileId;
    const String __equalLine;
    const String __dashLine;
    std::set<std::wstring> __walked;  // real paths of the folders walked
    bool __failed;
    bool __stopped;
    int __signal = 0;
    int64_t __stored;
    int64_t __notStored;
    int __lockWaits;    // waits in a row that ended with another connection's lock still held
    bool __lockSaid;    // the first of them was told
    // What the database last showed of its commits (see commitMark); empty when unknown.
    std::string __mark;
    class SQLiteMark;
    SQLiteMark* __sqliteMark;  // an SQLite database's files, read without its lock; null for a server
    String __lockCause;  // why storing stopped for a held lock
    bool __lockedAtOpen = false;  // the open met a lock held through every wait (said)
    bool __moved = false;
    bool __replaced = false;
    String __movedTo;
    StringWriter __storedLines;  // what persist prints, shown once the file's rows are committed
    class Gathering;
    Gathering* __gathering;  // the thread that gathers files ahead of the one printed and stored
    // Files the thread may gather ahead of the one printed and stored.
    static constexpr size_t GATHER_AHEAD = 8;
    // Attempts at storing one file that meet another connection (a deadlock, a key taken) with nothing
    // committed meanwhile; a meeting during which the database took a commit counts for none.
    static constexpr int STORE_ATTEMPTS = 50;
    // How often the tables are read while other connections hold the database.
    static constexpr int CHECK_ATTEMPTS = LOCK_WAITS;
    struct Statements;
    Statements* __statements;  // prepared for the first file stored, run again for every later one

    void walk(const String& directory);
    // Hands the file to the gathering thread and prints and stores those it has gathered.
    void queue(const String& directory, const String& name);
    // Prints and stores every file handed over, in order.
    void flush();
    void finish(Pending& file);
    // Reads the highest ids in the tables.
    void readIds();
    // The same in a transaction of its own (rolled back when it fails).
    void refreshIds();
    // After a file's transaction was rolled back: whether another run has taken the ids the file was
    // given meanwhile; then the file's next attempt takes ids after the ones now in the tables.
    bool idsTakenByAnotherRun();
    // What the database shows now of the commits made on it, by any connection, read without waiting
    // for the lock another connection holds; empty when it cannot be read.
    std::string commitMark();
    // After a lock wait that ended with the lock still held: whether the database shows a commit since
    // it was last looked at (another connection took the lock in turn and let it go: no held lock).
    // The mark is taken again.
    bool committedSinceMark();
    // After the open or a read of the tables at the start met a lock another connection held through a
    // whole wait (e): whether to try again, after a pause (e destroyed): always when the database shows
    // commits meanwhile (other runs storing), else for a few whole waits with none (counted in waits);
    // else writes that the tables could not be read for the lock and destroys e.
    bool triesAgainAtStart(int attempt, int& waits, Exception* e);
    // One row of each table, written in a transaction that is rolled back; when a write is refused,
    // writes which table, why and what to change, and returns false. A lock another connection holds
    // leaves the check undone.
    bool checkWrites();
    // Whether the SQLite file named is no longer the one the run opened (see moved()); then rolls back
    // the open transaction and stops storing, after moving what the write-ahead log holds of the run's
    // commits into that file, so that none of them lands on a file renamed over the name.
    bool stopsForMove();
    // Finishes the file and deletes it; after a failure that ends the run, drops the files not finished.
    void finishAndDelete(Pending* file);

    // Writes the exception on the error writer, destroys it and marks the run as failed.
    void report(Exception* e);
};
