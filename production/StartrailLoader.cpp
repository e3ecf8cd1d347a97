#include "StartrailLoader.h"

#include <algorithm>
#include <cstdio>

#include "StartrailPhoto.h"

StartrailLoader::StartrailLoader(const char* pathPattern, int firstNumber, int count, int threads, int held)
    : pattern(pathPattern), firstNumber(firstNumber), count(std::max(count, 0))
{
    if (threads <= 0)
        threads = static_cast<int>(std::thread::hardware_concurrency());
    // Uploading a photo takes longer than decoding one, so a few workers keep the GL thread fed; more
    // would only hold more decoded photos (8 MB each in RGBA).
    threads = std::clamp(threads, 1, std::min(std::max(this->count, 1), 16));
    this->held = held > 0 ? held : threads;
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
    changed.wait(lock, [&] { return ready[slot]; });
    photo = std::move(slots[slot]);
    slots[slot] = Photo();
    ready[slot] = false;
    ++taken;
    lock.unlock();
    changed.notify_all();
    return true;
}
