// A bounded queue between the capture's threads: push waits for room, pop waits for an item, and
// close() ends the stream, so the stages hold each other back to a few frames of memory.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

namespace zf_engine {

template <typename T>
class BlockingQueue {
public:
    explicit BlockingQueue(std::size_t capacity) : capacity(capacity > 0 ? capacity : 1) {}

    // Waits for room. Once the queue is closed the item is dropped and push returns false.
    bool push(T item)
    {
        std::unique_lock<std::mutex> lock(mutex);
        notFull.wait(lock, [this] { return closed || items.size() < capacity; });
        if (closed)
            return false;
        items.push_back(std::move(item));
        notEmpty.notify_one();
        return true;
    }

    // Waits for an item; false when the queue is closed and nothing is left in it.
    bool pop(T& item)
    {
        std::unique_lock<std::mutex> lock(mutex);
        notEmpty.wait(lock, [this] { return closed || !items.empty(); });
        if (items.empty())
            return false;
        item = std::move(items.front());
        items.pop_front();
        notFull.notify_one();
        return true;
    }

    // No more pushes; what is queued can still be popped.
    void close()
    {
        std::lock_guard<std::mutex> lock(mutex);
        closed = true;
        notFull.notify_all();
        notEmpty.notify_all();
    }

private:
    std::size_t capacity;
    bool closed = false;
    std::deque<T> items;
    std::mutex mutex;
    std::condition_variable notFull;
    std::condition_variable notEmpty;
};

} // namespace zf_engine
