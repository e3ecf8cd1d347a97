// Measuring tool for the end-to-end tests of the real velmora binary:
//   probe tone OUT.mp3 SECONDS HZ   writes a stereo sine track (amplitude 0.5) with libmp3lame
//   probe audio FILE                 what SDL's disk audio driver wrote (S16LE stereo, 44.1 kHz):
//                                    "seconds S sound_seconds L rms R hz F"
//   probe screen                     the X root window of $DISPLAY: "W H x0 y0 x1 y1 lit" where the box
//                                    bounds the pixels brighter than black and lit is their fraction
//   probe close TITLE                asks the top-level window titled TITLE on $DISPLAY to close, as a
//                                    window manager does for its close button (WM_DELETE_WINDOW)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <lame/lame.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int sampleRate = 44100;

int writeTone(const char* path, double seconds, double hz)
{
    const int frames = static_cast<int>(seconds * sampleRate);
    std::vector<short> left(frames);
    std::vector<short> right(frames);
    for (int i = 0; i < frames; ++i) {
        const double value = 0.5 * std::sin(2.0 * M_PI * hz * i / sampleRate);
        left[i] = right[i] = static_cast<short>(std::lround(value * 32767.0));
    }

    lame_global_flags* lame = lame_init();
    lame_set_in_samplerate(lame, sampleRate);
    lame_set_num_channels(lame, 2);
    lame_set_brate(lame, 128);
    lame_set_quality(lame, 5);
    if (lame_init_params(lame) < 0) {
        std::fprintf(stderr, "probe: lame_init_params failed\n");
        return 1;
    }
    std::vector<unsigned char> mp3(static_cast<size_t>(1.25 * frames + 7200));
    int size = lame_encode_buffer(lame, left.data(), right.data(), frames, mp3.data(), static_cast<int>(mp3.size()));
    size += lame_encode_flush(lame, mp3.data() + size, static_cast<int>(mp3.size()) - size);

    FILE* file = std::fopen(path, "wb");
    if (!file) {
        std::perror(path);
        return 1;
    }
    std::fwrite(mp3.data(), 1, size, file);
    // The LAME tag at the front lets decoders drop the encoder's delay and padding.
    std::vector<unsigned char> tag(lame_get_lametag_frame(lame, nullptr, 0));
    if (!tag.empty() && lame_get_lametag_frame(lame, tag.data(), tag.size()) == tag.size()) {
        std::fseek(file, 0, SEEK_SET);
        std::fwrite(tag.data(), 1, tag.size(), file);
    }
    std::fclose(file);
    lame_close(lame);
    return 0;
}

int measureAudio(const char* path)
{
    FILE* file = std::fopen(path, "rb");
    if (!file) {
        std::perror(path);
        return 1;
    }
    std::vector<short> samples;
    short buffer[4096];
    size_t count;
    while ((count = std::fread(buffer, sizeof(short), 4096, file)) > 0)
        samples.insert(samples.end(), buffer, buffer + count);
    std::fclose(file);

    const size_t frames = samples.size() / 2;
    // Sound is any frame louder than -40 dBFS; rms and frequency are taken over those frames.
    size_t soundFrames = 0;
    double sumSquares = 0;
    size_t crossings = 0;
    short previous = 0;
    for (size_t i = 0; i < frames; ++i) {
        const short left = samples[2 * i];
        if (std::abs(left) > 328) {
            ++soundFrames;
            sumSquares += static_cast<double>(left) * left;
        }
        if ((previous < 0) != (left < 0) && std::abs(left - previous) > 100)
            ++crossings;
        previous = left;
    }
    const double rms = soundFrames ? std::sqrt(sumSquares / soundFrames) / 32768.0 : 0.0;
    const double hz = soundFrames ? crossings / 2.0 / (static_cast<double>(soundFrames) / sampleRate) : 0.0;
    std::printf("seconds %.3f sound_seconds %.3f rms %.4f hz %.1f\n", static_cast<double>(frames) / sampleRate,
                static_cast<double>(soundFrames) / sampleRate, rms, hz);
    return 0;
}

int measureScreen()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "probe: cannot open display %s\n", std::getenv("DISPLAY"));
        return 1;
    }
    Window root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    XGetWindowAttributes(display, root, &attributes);
    XImage* image = XGetImage(display, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image) {
        std::fprintf(stderr, "probe: XGetImage failed\n");
        return 1;
    }
    int x0 = attributes.width, y0 = attributes.height, x1 = -1, y1 = -1;
    long lit = 0;
    for (int y = 0; y < attributes.height; ++y)
        for (int x = 0; x < attributes.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            const unsigned brightest = std::max({(pixel >> 16) & 0xff, (pixel >> 8) & 0xff, pixel & 0xff});
            if (brightest > 8) {
                ++lit;
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
        }
    std::printf("%d %d %d %d %d %d %.4f\n", attributes.width, attributes.height, x0, y0, x1, y1,
                static_cast<double>(lit) / (static_cast<double>(attributes.width) * attributes.height));
    XDestroyImage(image);
    XCloseDisplay(display);
    return 0;
}

// Xvfb has no window manager, so the request goes straight to the client, as the ICCCM describes it:
// a WM_PROTOCOLS client message holding WM_DELETE_WINDOW, which SDL turns into its quit event.
int closeWindow(const char* title)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "probe: cannot open display %s\n", std::getenv("DISPLAY"));
        return 1;
    }
    Window root = DefaultRootWindow(display);
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    Window target = 0;
    if (XQueryTree(display, root, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !target; ++i) {
            char* name = nullptr;
            if (XFetchName(display, children[i], &name) && name) {
                if (!std::strcmp(name, title))
                    target = children[i];
                XFree(name);
            }
        }
        XFree(children);
    }
    if (!target) {
        std::fprintf(stderr, "probe: no window titled \"%s\"\n", title);
        XCloseDisplay(display);
        return 1;
    }
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, target, False, NoEventMask, &event);
    XSync(display, False);
    XCloseDisplay(display);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && !std::strcmp(argv[1], "tone"))
        return writeTone(argv[2], std::atof(argv[3]), std::atof(argv[4]));
    if (argc == 3 && !std::strcmp(argv[1], "audio"))
        return measureAudio(argv[2]);
    if (argc == 2 && !std::strcmp(argv[1], "screen"))
        return measureScreen();
    if (argc == 3 && !std::strcmp(argv[1], "close"))
        return closeWindow(argv[2]);
    std::fprintf(stderr,
                 "usage: probe tone OUT.mp3 SECONDS HZ | probe audio FILE | probe screen | probe close TITLE\n");
    return 2;
}
