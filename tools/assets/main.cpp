// velmora-assets DATA_DIR: makes the generated part of the data tree (the night's 116 photos, the
// logo and preface pictures and the music track), byte-identical on every run.
#include "JpegFile.h"
#include "Mp3File.h"
#include "Music.h"
#include "Pictures.h"
#include "Sky.h"
#include "ToolArguments.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Held for each whole line on stderr, by report() and by the progress line in main. It is not
// recursive, so report() must not be called while holding it.
std::mutex reportLock;

void report(const char* format, ...) __attribute__((format(printf, 1, 2)));
void report(const char* format, ...)
{
    std::lock_guard<std::mutex> lock(reportLock);
    va_list args;
    va_start(args, format);
    std::fputs("velmora-assets: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
}

// A word or path from the command line, safe to print.
std::string shown(const std::string& word)
{
    return ToolArguments::quoted(word);
}

// The cores this process may run on, which under taskset or a container can be fewer than the
// machine has.
unsigned usableCores()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return unsigned(CPU_COUNT(&set));
    // A failed call or an empty set falls through to the machine's count, which the standard lets
    // be 0 when unknown; hence the floor of 1.
    return std::max(1u, std::thread::hardware_concurrency());
}

int usage()
{
    std::fputs("usage: velmora-assets [--threads N] [--only NAME,...] DATA_DIR\n"
               "  NAME is a photo number (9350 to 9465), duskmere, preface or music\n",
               stderr);
    return 2;
}

} // namespace

// The whole command line is checked before the data tree is touched. The music and the pictures
// then run on their own threads while main runs the photo pool. A failure only sets a flag, so the
// rest still gets made, and the flag decides the exit status.
int main(int argc, char** argv)
{
    // Fds 0-2 open, and a stop signal ends the run at once with the part files of the files being
    // written removed: only complete files are left.
    const ToolArguments tool("velmora-assets");
    std::string dataDir;
    unsigned threads = usableCores();
    std::set<std::string> only;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // An option given last, without its value, matches neither branch and ends in usage(), as
        // does a second directory.
        if (arg == "--threads" && i + 1 < argc) {
            long long count = 0;
            if (!ToolArguments::parseWhole(argv[++i], 1, 1024, count)) {
                report("--threads %s: expected a whole number from 1 to 1024", shown(argv[i]).c_str());
                return 2;
            }
            threads = unsigned(count);
        } else if (arg == "--only" && i + 1 < argc) {
            std::stringstream list(argv[++i]);
            // Names from repeated --only options add up, and duplicates collapse in the set.
            for (std::string name; std::getline(list, name, ',');)
                only.insert(name);
        } else if (!arg.empty() && arg[0] != '-' && dataDir.empty()) {
            dataDir = arg;
        } else {
            return usage();
        }
    }
    if (dataDir.empty())
        return usage();
    for (const std::string& name : only) {
        int number = std::atoi(name.c_str());
        // Turning the number back into text refuses what atoi lets through: "9350x" and "09350"
        // both give 9350 but do not match it.
        bool photo = name == std::to_string(number) && number >= Sky::firstNumber && number < Sky::firstNumber + Sky::frameCount;
        if (!photo && name != "duskmere" && name != "preface" && name != "music") {
            report("--only: %s is not a photo number, duskmere, preface or music", shown(name).c_str());
            return 2;
        }
    }
    // No --only means everything. The threads call this without a lock, which holds because the
    // set no longer changes.
    auto wanted = [&](const std::string& name) { return only.empty() || only.count(name) > 0; };

    std::string textures = dataDir + "/textures";
    std::error_code error;
    std::filesystem::create_directories(textures, error);
    if (error) {
        report("%s: cannot create: %s", shown(textures).c_str(), error.message().c_str());
        return 1;
    }

    std::vector<int> frames;
    for (int i = 0; i < Sky::frameCount; ++i)
        if (wanted(std::to_string(Sky::firstNumber + i)))
            frames.push_back(i);

    std::atomic<bool> failed{false};

    // The music and the pictures run beside the photos on threads of their own; their bytes depend
    // on nothing but their own code.
    std::thread music([&] {
        if (!wanted("music"))
            return;
        report("music: composing and synthesising");
        Music track;
        std::vector<float> pcm = track.render();
        report("music: encoding %.1f s", double(pcm.size() / 2) / Music::sampleRate);
        std::string path = dataDir + "/arabiannights.mp3";
        if (!Mp3File::write(path, pcm, Music::sampleRate))
            failed = true;
        else
            report("music: %s written", shown(path).c_str());
    });
    std::thread pictures([&] {
        for (const char* name : {"duskmere", "preface"}) {
            if (!wanted(name))
                continue;
            Pictures::Image image = std::strcmp(name, "duskmere") == 0 ? Pictures::logo() : Pictures::preface();
            // An empty image counts as a failure, but the loop still goes on to the next picture.
            if (image.rgb.empty()) {
                failed = true;
                continue;
            }
            std::string path = textures + "/" + name + ".jpg";
            if (!JpegFile::write(path, image.rgb, image.width, image.height, 93))
                failed = true;
            else
                report("picture: %s written", shown(path).c_str());
        }
    });

    if (!frames.empty()) {
        report("photos: building the sky and the landscape");
        // Built once and shared by the workers, and skipped entirely when no photo is wanted.
        Sky sky;
        // No more workers than photos: with 8 threads and 3 photos, 3 start.
        unsigned workers = std::min<unsigned>(threads, unsigned(frames.size()));
        report("photos: rendering %zu on %u threads", frames.size(), workers);
        std::atomic<size_t> next{0}, done{0};
        bool terminal = isatty(fileno(stderr));
        std::vector<std::thread> pool;
        for (unsigned w = 0; w < workers; ++w) {
            pool.emplace_back([&] {
                // Each next++ hands out a different index, so no photo is rendered twice and a
                // slow one holds up only its own worker. With 3 photos and 2 workers, the indices
                // 0, 1 and 2 are rendered, and 3 and 4 end the loops.
                for (size_t k = next++; k < frames.size(); k = next++) {
                    int frame = frames[k];
                    std::vector<uint8_t> rgb = sky.render(frame);
                    char path[64];
                    std::snprintf(path, sizeof path, "/IMG_%d.JPG", Sky::firstNumber + frame);
                    if (!JpegFile::write(textures + path, rgb, Sky::width, Sky::height, 90))
                        failed = true;
                    // The increment's own result is used, so exactly one worker sees the full
                    // count.
                    size_t count = ++done;
                    if (terminal) {
                        std::lock_guard<std::mutex> lock(reportLock);
                        std::fprintf(stderr, "\rvelmora-assets: photos %zu/%zu", count, frames.size());
                        if (count == frames.size())
                            std::fputc('\n', stderr);
                    } else if (count % 10 == 0 || count == frames.size()) {
                        // In a log, 116 photos give lines at 10, 20 and so on to 110, then at 116.
                        report("photos %zu/%zu", count, frames.size());
                    }
                }
            });
        }
        // The workers use sky, the counters and path names by reference, so they must end before
        // this block does.
        for (std::thread& worker : pool)
            worker.join();
    }
    pictures.join();
    music.join();
    // Read only after the joins, when no thread can still set it.
    if (failed) {
        report("failed; the data tree in %s is incomplete", shown(dataDir).c_str());
        return 1;
    }
    report("done");
    return 0;
}
