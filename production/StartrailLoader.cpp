#include "StartrailLoader.h"

#include <sched.h>

#include <algorithm>
#include <cstdio>

#include "StartrailPhoto.h"

namespace {

// The cores this process may run on (taskset, a container's CPU set), which can be fewer than the
// machine has: more workers than that only take turns.
int usableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    return static_cast<int>(std::thread::hardware_concurrency());
}

} // namespace

StartrailLoader::StartrailLoader(const char* pathPattern, int firstNumber, int count, int threads, int held)
    : pattern(pathPattern), firstNumber(firstNumber), count(std::max(count, 0))
{
    // One worker a core the process may use: on two cores decoding is the longer part, and one worker
    // beside the GL thread made start-up half as long again. More would only hold more decoded photos
    // (8 MB each in RGBA).
    if (threads <= 0)
        threads = usableCores();
    threads = std::clamp(threads, 1, std::min(std::max(this->count, 1), 16));
    // A few photos ahead even on few cores, so that an upload never waits for the next decode to start.
    this->held = held > 0 ? held : std::max(threads, 4);
    slots.resize(static_cast<size_t>(this->held));
    ready.assign(static_cast<size_t>(this->held), false);
    for (int i = 0; i < threads; ++i)
        workers.emplace_back(&StartrailLoader::work, this);
}

StartrailLoader::~StartrailLoader()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    for (std::thread& worker : workers)
        worker.join();
}

void StartrailLoader::work()
{
    for (;;) {
        int layer = 0;
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [this] { return stopping || claimed >= count || claimed < taken + held; });
            if (stopping || claimed >= count)
                return;
            layer = claimed++;
        }
        Photo photo;
        {
            // A buffer the caller is done with: its pages are in place. A fresh 8 MB takes a page fault for
            // each 4 KB on first touch, which on a virtual machine costs half as long as the decode.
            std::lock_guard<std::mutex> lock(mutex);
            if (!spare.empty()) {
                photo.pixels = std::move(spare.back());
                spare.pop_back();
            }
        }
        photo.layer = layer;
        char path[4096];
        std::snprintf(path, sizeof path, pattern.c_str(), firstNumber + layer);
        photo.path = path;
        photo.ok = StartrailPhoto::read(path, photo.pixels, photo.problem, 4);
        {
            std::lock_guard<std::mutex> lock(mutex);
            const size_t slot = static_cast<size_t>(layer % held);
            slots[slot] = std::move(photo);
            ready[slot] = true;
        }
        changed.notify_all();
    }
}

bool StartrailLoader::next(Photo& photo)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (taken >= count)
        return false;
    const size_t slot = static_cast<size_t>(taken % held);
    // The photo passed in was taken before and is uploaded by now: its buffer is decoded into again.
    if (photo.pixels.capacity() > 0 && spare.size() < slots.size())
        spare.push_back(std::move(photo.pixels));
    changed.wait(lock, [&] { return ready[slot]; });
    photo = std::move(slots[slot]);
    slots[slot] = Photo();
    ready[slot] = false;
    ++taken;
    lock.unlock();
    changed.notify_all();
    return true;
}
