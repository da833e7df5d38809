// Reads rows through three fixed blocks. In ahead mode a worker thread fills the blocks of the
// free queue from the SELECT and queues them as filled. The copy takes filled blocks in order,
// reads row values in place, and returns each block to the free queue when it asks for more.
// Without ahead mode the copy refills block 0 itself on each more(). A read failure is stored in
// its block and surfaces only when the copy reaches that row, and a shared byte count keeps the
// worker from reading too far ahead.
#define ZRN_SOURCE_FILE "rowferry/RowReader"
#include "rowferry/RowReader.h"

RowReader::RowReader(SQLQuery& select, const std::vector<SQLField*>& fields, const std::vector<Plan>& plans,
                     bool ahead)
    : __select(select), __fields(fields), __plans(plans), __count(fields.size()), __ahead(ahead)
{
    // With no rows, neither blocks nor a thread are needed, and more() returns false at once.
    if (select.eof()) {
        __done = true;
        return;
    }
    for (Block& block : __blocks) {
        // In turn mode only block 0 is sized, since it is the only one used.
        block.values.resize(kBlockRows * __count);
        if (!__ahead)
            return;
        __free.push_back(&block);
    }
    try {
        __worker = std::thread(&RowReader::run, this);
    } catch (const std::system_error&) {
        __ahead = false;  // no thread to be had: the rows are read in turn
    }
}

RowReader::~RowReader()
{
    if (__worker.joinable()) {
        {
            // __stop is set under the lock, so a waiter cannot test it and then miss the notify.
            std::lock_guard<std::mutex> hold(__lock);
            __stop.store(true, std::memory_order_relaxed);
        }
        __changed.notify_all();
        __worker.join();
    }
    // Failures stored in blocks the copy never reached are destroyed here.
    for (Block& block : __blocks)
        discard(block.failure);
}

void RowReader::discard(std::exception_ptr& failure)
{
    if (!failure)
        return;
    try {
        std::rethrow_exception(std::exchange(failure, nullptr));
    } catch (Exception* e) {
        e->destroy();
    } catch (...) {
    }
}

bool RowReader::more()
{
    if (__done)
        return false;
    if (__current && __current->taken < __current->rows)
        return true;
    // The current block is used up. Where it was the last, its stored failure from fetching past
    // its last row is thrown only now, after all its good rows were taken.
    if (__current && __current->last) {
        if (__current->failure) {
            // Reading on after the block's last row failed.
            __failedReads = __current->failedReads;
            throwFailure();
        }
        __done = true;
        return false;
    }
    if (!__ahead) {
        // Block 0 is refilled in place each time.
        __current = &__blocks[0];
        fill(*__current);
        return true;
    }
    std::unique_lock<std::mutex> hold(__lock);
    if (__current) {
        // The finished block's bytes leave the ahead count before it goes back to the free queue;
        // the notify wakes a worker waiting on either.
        __aheadBytes.store(__aheadBytes.load(std::memory_order_relaxed) - __current->bytes, std::memory_order_relaxed);
        __free.push_back(__current);
        __changed.notify_all();
    }
    __changed.wait(hold, [this] { return !__filled.empty(); });
    __current = __filled.front();
    __filled.pop_front();
    return true;
}

RowReader::Held* RowReader::values()
{
    // Row values sit count to a row; with 3 columns, row 2 starts at index 6.
    return &__current->values[__current->taken * __count];
}

size_t RowReader::failedColumn() const
{
    // Only a block's last row can hold a failed value, since fill stops at that row.
    return __current->taken + 1 == __current->rows ? __current->failedColumn : (size_t)-1;
}

void RowReader::throwFailure()
{
    __done = true;
    std::rethrow_exception(std::exchange(__current->failure, nullptr));
}

void RowReader::next()
{
    ++__current->taken;
}

// Reads rows from where the SELECT stands until the block is full, the rows end or one fails.
void RowReader::fill(Block& block)
{
    block.rows = 0;
    block.taken = 0;
    block.last = false;
    block.failedColumn = (size_t)-1;
    block.failedReads = 0;
    block.bytes = 0;
    size_t& bytes = block.bytes;
    for (;;) {
        // With 900 KiB already ahead and this block at 150 KiB, 1050 KiB reaches the 1 MiB limit:
        // a block with rows returns, and an empty one waits.
        if (__ahead && __aheadBytes.load(std::memory_order_relaxed) + bytes >= kAheadBytes) {
            // Enough waits ahead: the rows read go to the copy, or the thread waits for it to write.
            if (block.rows > 0)
                return;
            std::unique_lock<std::mutex> hold(__lock);
            __changed.wait(hold, [this] {
                return __stop.load(std::memory_order_relaxed) ||
                       __aheadBytes.load(std::memory_order_relaxed) < kAheadBytes;
            });
            // A stop while waiting ends the block as its last, with no rows.
            if (__stop.load(std::memory_order_relaxed)) {
                block.last = true;
                return;
            }
        }
        Held* values = &block.values[block.rows * __count];
        // The row is counted before its values are read, so a row whose value fails stays in the
        // block for the copy to reach.
        ++block.rows;
        size_t i = 0;
        try {
            for (; i < __count; ++i) {
                if (__fields[i]->isNull()) {
                    values[i].null = true;
                    continue;
                }
                values::hold(__plans[i], *__fields[i], values[i]);
                // Only text and binary values count towards the byte limits.
                if (__plans[i].move == values::moveText || __plans[i].move == values::moveBinary)
                    bytes += values[i].size;
            }
        } catch (...) {
            block.failedColumn = i;
            block.failure = std::current_exception();
            block.last = true;
            return;
        }
        try {
            // A failed fetch belongs to the rows after this one, which is kept whole; it is thrown
            // once the copy has taken this block.
            __select.fetch();
        } catch (...) {
            block.failedReads = readsOf(__select);
            block.failure = std::current_exception();
            block.last = true;
            return;
        }
        if (__select.eof()) {
            block.last = true;
            return;
        }
        if (block.rows == kBlockRows || bytes >= kBlockBytes || __stop.load(std::memory_order_relaxed))
            return;
    }
}

void RowReader::run()
{
    for (;;) {
        Block* block;
        {
            std::unique_lock<std::mutex> hold(__lock);
            __changed.wait(hold, [this] { return __stop.load(std::memory_order_relaxed) || !__free.empty(); });
            if (__stop.load(std::memory_order_relaxed))
                return;
            block = __free.front();
            __free.pop_front();
        }
        fill(*block);
        {
            std::lock_guard<std::mutex> hold(__lock);
            // The bytes are added under the lock together with the push, so the count and the
            // filled queue change as one.
            __aheadBytes.store(__aheadBytes.load(std::memory_order_relaxed) + block->bytes, std::memory_order_relaxed);
            __filled.push_back(block);
        }
        __changed.notify_all();
        // After the last block the thread ends; more() then stops at that block without waiting
        // again.
        if (block->last)
            return;
    }
}
