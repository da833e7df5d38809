// Reads the rows of a table's SELECT into held values ahead of the copy: in a thread of its own the
// source gives the next rows while the destination takes these ones.
#pragma once

#include "rowferry/Values.h"
#include "zrn/Exception.h"
#include "zrn/SQLInterface.h"
#include "zrn/SQLQuery.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

class RowReader {
public:
    using Held = values::Held;
    using Plan = values::Plan;

    // select stands on its first row (or at its end); fields are its columns, each read as its plan
    // says. ahead: rows are read in a thread of their own, which alone uses select and its connection
    // until this reader is gone; else (or where no thread can be started) each block of rows is read
    // when the copy asks for it.
    RowReader(SQLQuery& select, const std::vector<SQLField*>& fields, const std::vector<Plan>& plans, bool ahead);
    ~RowReader();
    RowReader(const RowReader&) = delete;
    RowReader& operator=(const RowReader&) = delete;

    // Whether a row is left; waits for the reading thread. A failure of reading on after the last row
    // is thrown here, once the copy has gone past that row.
    bool more();
    // The values of the row more() found, one per column, for the copy to take by swapping. Where a
    // value could not be read, failedColumn() is its column: the values before it are there, and
    // throwFailure() throws what it failed with.
    Held* values();
    size_t failedColumn() const;
    [[noreturn]] void throwFailure();
    // The row is done with.
    void next();
    // After more() threw: how many rows the failed read asked for at once (1 where the next row alone
    // failed, more where one of that many did); 0 when reading on did not fail.
    size_t failedReads() const { return __failedReads; }
    // The read that failed when the SELECT was first to stand on its first row: the same count.
    static size_t readsOf(SQLQuery& select) { return select.handle()->fetchedAtOnce(); }

private:
    // Rows read at once: as many as fit the counts below, at least one.
    struct Block {
        std::vector<Held> values;  // count values per row
        size_t rows = 0;
        size_t taken = 0;          // rows the copy has gone past
        bool last = false;         // no row follows
        size_t failedColumn = (size_t)-1;  // the value of its last row that failed
        size_t failedReads = 0;            // reading on after its last row failed, on one of so many rows
        std::exception_ptr failure;        // that value's, or else reading on after the last row
        size_t bytes = 0;                  // text and bytes of its rows
    };
    static constexpr size_t kBlockRows = 256;
    static constexpr size_t kBlockBytes = 1 << 18;  // text and bytes of a block, past which it ends
    static constexpr size_t kBlocks = 3;
    // Text and bytes read ahead of the copy, past which no row is read until the copy has written a
    // block: a large value ends its block, and is read only once the rows before it are written, so it
    // is never held ahead besides the row being written. Counted by block, not by row, so that a
    // narrow row costs the copy no count of its own.
    static constexpr size_t kAheadBytes = 1 << 20;

    void fill(Block& block);
    void run();
    // Drops a failure no one will throw.
    static void discard(std::exception_ptr& failure);

    SQLQuery& __select;
    const std::vector<SQLField*> __fields;
    const std::vector<Plan>& __plans;
    const size_t __count;
    Block __blocks[kBlocks];
    Block* __current = nullptr;  // the block the copy reads from
    bool __done = false;         // the copy has gone past the last row
    size_t __failedReads = 0;
    bool __ahead;

    std::mutex __lock;
    std::condition_variable __changed;
    std::deque<Block*> __filled;  // read, in order, for the copy
    std::deque<Block*> __free;    // for the thread to read into
    std::atomic<bool> __stop{false};  // the copy is over: the thread ends after the row it reads
    // Text and bytes of the blocks read and not yet written through (changed under __lock).
    std::atomic<size_t> __aheadBytes{0};
    std::thread __worker;
};
