// The star-trail photos decoded on every core and handed to the GL thread in layer order, so that
// uploading one photo overlaps decoding the next ones. At most a bounded number of decoded photos is
// held at a time, however far the workers get ahead of the uploads.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class StartrailLoader {
public:
    // One decoded photo: RGBA bytes bottom row first (empty when ok is false), and what went wrong.
    struct Photo {
        int layer = -1;
        bool ok = false;
        std::string path;
        std::string problem;
        std::vector<unsigned char> pixels;
    };

    // Starts decoding the photos of layers 0 to count - 1, from pathPattern with the layer's number
    // (firstNumber + layer), on `threads` workers (0: one per core this process may use, at most
    // 16), holding at most `held` decoded photos that the caller has not taken yet (0: one per worker,
    // at least 4).
    StartrailLoader(const char* pathPattern, int firstNumber, int count, int threads = 0, int held = 0);
    // Stops the workers; photos not taken are dropped.
    ~StartrailLoader();
    StartrailLoader(const StartrailLoader&) = delete;
    StartrailLoader& operator=(const StartrailLoader&) = delete;

    // The next photo in layer order, waiting for it when it is not decoded yet; false after the last.
    // The pixel buffer photo held is kept for a later decode: pass the same Photo each time.
    bool next(Photo& photo);

    int getThreadCount() const { return static_cast<int>(workers.size()); }

private:
    void work();

    std::string pattern;
    int firstNumber;
    int count;
    int held;
    std::mutex mutex;
    std::condition_variable changed;
    // Slot layer % held holds that layer once decoded; a worker claims layer `claimed` only while it is
    // fewer than `held` layers ahead of the next one to be taken.
    std::vector<Photo> slots;
    std::vector<bool> ready;
    // Pixel buffers of photos the caller has passed back to next(), for the workers to decode into.
    std::vector<std::vector<unsigned char>> spare;
    int claimed = 0;
    int taken = 0;
    bool stopping = false;
    std::vector<std::thread> workers;
};
