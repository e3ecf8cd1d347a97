// Looks at and acts on one X window of $DISPLAY for the end-to-end tests of velmora-studio:
//   winprobe grab WINDOW OUT.png   what the window shows now, as a PNG file
//   winprobe compare A.png B.png   "mad M max X": mean and largest absolute difference of the channels
//                                  (0 to 255); pictures of different sizes differ by 255
//   winprobe lit FILE.png          "W H x0 y0 x1 y1 lit": the box that bounds the pixels brighter than
//                                  black, and their fraction of the picture
//   winprobe compare A.png B.png X Y W H   the same within that box (top-left origin)
//   winprobe pixel FILE.png X Y    "R G B" of that pixel (top-left origin)
//   winprobe crop IN.png OUT.png X Y W H SCALE   that box, each pixel SCALE x SCALE (for OCR)
//   winprobe close WINDOW          asks the window to close, as a window manager's close button does
//                                  (a WM_DELETE_WINDOW message)
// WINDOW is a window id as xdotool prints it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Pixels as the commands share them: three bytes each in red, green, blue order, rows from the top
// with no padding between them. Pixel (x, y) therefore starts at (y * width + x) * 3, and code
// that fills rgb must keep its size at width * height * 3.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
};

// A null return has already been reported on stderr, so callers just exit with 1.
Display* openDisplay()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        std::fprintf(stderr, "winprobe: cannot open display %s\n", std::getenv("DISPLAY"));
    return display;
}

// Base 0 lets strtoul take decimal as well as 0x-prefixed hexadecimal. The end pointer catches
// both text with no digits and digits followed by anything else, such as "12xy". window is written
// even when the result is false, so use it only after true.
bool parseWindow(const char* text, Window& window)
{
    char* end = nullptr;
    window = static_cast<Window>(std::strtoul(text, &end, 0));
    if (end == text || *end) {
        std::fprintf(stderr, "winprobe: %s: not a window id\n", text);
        return false;
    }
    return true;
}

// Decodes in libpng's two steps: the first reads the header, the second the pixels. On failure the
// picture may already hold a size, so callers drop it.
bool readPng(const char* path, Picture& picture)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path)) {
        std::fprintf(stderr, "winprobe: %s: %s\n", path, image.message);
        return false;
    }
    // The format has to be set between the two steps: PNG_IMAGE_SIZE computes the buffer from it,
    // and the second step converts grey, palette or alpha files to it. That gives the other
    // commands one layout whatever the file held.
    image.format = PNG_FORMAT_RGB;
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    picture.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr)) {
        std::fprintf(stderr, "winprobe: %s: %s\n", path, image.message);
        return false;
    }
    return true;
}

// Copies the window's pixels into a Picture first, so the X image and connection are released
// before the PNG is written. Returns 2 for a malformed id, 1 for a failure in X or in writing.
int grab(const char* id, const char* path)
{
    Window window = 0;
    if (!parseWindow(id, window))
        return 2;
    Display* display = openDisplay();
    if (!display)
        return 1;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) {
        std::fprintf(stderr, "winprobe: no window %s\n", id);
        return 1;
    }
    // X delivers the contents only while the window is viewable and lies within the screen.
    XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image) {
        std::fprintf(stderr, "winprobe: XGetImage failed\n");
        return 1;
    }
    Picture picture;
    picture.width = attributes.width;
    picture.height = attributes.height;
    picture.rgb.resize(static_cast<size_t>(picture.width) * picture.height * 3);
    unsigned char* out = picture.rgb.data();
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            // The image's own masks say where each channel sits; counting a mask's trailing zeros
            // gives the shift down to bit 0. With a red mask of 0xff0000 the shift is 16, so pixel
            // 0x336699 yields red 0x33.
            const unsigned long pixel = XGetPixel(image, x, y);
            *out++ = static_cast<unsigned char>((pixel & image->red_mask) >> __builtin_ctzl(image->red_mask));
            *out++ = static_cast<unsigned char>((pixel & image->green_mask) >> __builtin_ctzl(image->green_mask));
            *out++ = static_cast<unsigned char>((pixel & image->blue_mask) >> __builtin_ctzl(image->blue_mask));
        }
    XDestroyImage(image);
    XCloseDisplay(display);

    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(picture.width);
    png.height = static_cast<png_uint_32>(picture.height);
    png.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&png, path, 0, picture.rgb.data(), 0, nullptr)) {
        std::fprintf(stderr, "winprobe: %s: %s\n", path, png.message);
        return 1;
    }
    return 0;
}

// The default w of -1 means the whole picture, and h is then replaced too. The exit status tells
// only whether both files could be read; how far they differ is in the printed line.
int compare(const char* a, const char* b, int x0 = 0, int y0 = 0, int w = -1, int h = -1)
{
    Picture first;
    Picture second;
    if (!readPng(a, first) || !readPng(b, second))
        return 1;
    if (first.width != second.width || first.height != second.height) {
        std::printf("mad 255 max 255\n");
        return 0;
    }
    if (w < 0) {
        w = first.width;
        h = first.height;
    }
    // The box is clipped to the picture, not moved into it: x0 = -5 with w = 10 compares columns 0
    // to 4.
    const int x1 = std::min(first.width, x0 + w);
    const int y1 = std::min(first.height, y0 + h);
    double sum = 0;
    long count = 0;
    int largest = 0;
    for (int y = std::max(y0, 0); y < y1; ++y)
        for (int x = std::max(x0, 0); x < x1; ++x)
            for (int c = 0; c < 3; ++c) {
                const size_t i = (static_cast<size_t>(y) * first.width + x) * 3 + c;
                const int difference = std::abs(first.rgb[i] - second.rgb[i]);
                sum += difference;
                largest = std::max(largest, difference);
                // Counts channels, not pixels: two pixels where one channel is off by 12 give 12 /
                // 6, printed as "mad 2.0000 max 12". A box with nothing inside the picture leaves
                // this at 0 and prints zeros.
                ++count;
            }
    std::printf("mad %.4f max %d\n", count == 0 ? 0.0 : sum / count, largest);
    return 0;
}

// Enlarges by repeating pixels, without smoothing: dividing the output position by scale finds its
// source, so at scale 3 output columns 0 to 2 all read column x0.
int crop(const char* in, const char* out, int x0, int y0, int w, int h, int scale)
{
    Picture picture;
    if (!readPng(in, picture))
        return 1;
    // The corner must be clamped before the size, which is limited by what remains right of and
    // below it. Unlike in compare, a negative corner moves the box: x0 = -5 with w = 10 takes
    // columns 0 to 9.
    x0 = std::clamp(x0, 0, picture.width);
    y0 = std::clamp(y0, 0, picture.height);
    w = std::clamp(w, 0, picture.width - x0);
    h = std::clamp(h, 0, picture.height - y0);
    // At least 1 keeps the divisions below defined; at most 8 bounds the output's size.
    scale = std::clamp(scale, 1, 8);
    Picture part;
    part.width = w * scale;
    part.height = h * scale;
    part.rgb.resize(static_cast<size_t>(part.width) * part.height * 3);
    for (int y = 0; y < part.height; ++y)
        for (int x = 0; x < part.width; ++x)
            for (int c = 0; c < 3; ++c)
                part.rgb[(static_cast<size_t>(y) * part.width + x) * 3 + c] =
                    picture.rgb[(static_cast<size_t>(y0 + y / scale) * picture.width + x0 + x / scale) * 3 + c];
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(part.width);
    png.height = static_cast<png_uint_32>(part.height);
    png.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&png, out, 0, part.rgb.data(), 0, nullptr)) {
        std::fprintf(stderr, "winprobe: %s: %s\n", out, png.message);
        return 1;
    }
    return 0;
}

int pixel(const char* path, int x, int y)
{
    Picture picture;
    if (!readPng(path, picture))
        return 1;
    // Vector indexing checks nothing, so coordinates outside the picture are refused here.
    if (x < 0 || y < 0 || x >= picture.width || y >= picture.height) {
        std::fprintf(stderr, "winprobe: %d, %d is outside the %d x %d picture\n", x, y, picture.width, picture.height);
        return 1;
    }
    const unsigned char* p = &picture.rgb[(static_cast<size_t>(y) * picture.width + x) * 3];
    std::printf("%d %d %d\n", p[0], p[1], p[2]);
    return 0;
}

// Prints the same fields as probe's screen command, with the same threshold of 8 on the brightest
// channel, but from a file.
int lit(const char* path)
{
    Picture picture;
    if (!readPng(path, picture))
        return 1;
    // The box starts inside out so that the first lit pixel sets all four sides. Both corners are
    // inclusive: a 4 x 2 picture lit at (1, 0) and (2, 1) prints "4 2 1 0 2 1 0.2500". With
    // nothing lit the starting values are printed, x1 and y1 being -1.
    int x0 = picture.width, y0 = picture.height, x1 = -1, y1 = -1;
    long count = 0;
    const unsigned char* p = picture.rgb.data();
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x, p += 3)
            if (std::max({p[0], p[1], p[2]}) > 8) {
                ++count;
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
    const double area = static_cast<double>(picture.width) * picture.height;
    std::printf("%d %d %d %d %d %d %.4f\n", picture.width, picture.height, x0, y0, x1, y1,
                area > 0 ? static_cast<double>(count) / area : 0.0);
    return 0;
}

// Exit status 0 means the request was sent, not that the window has gone; the client decides when,
// or whether, to close.
int closeWindow(const char* id)
{
    Window window = 0;
    if (!parseWindow(id, window))
        return 2;
    Display* display = openDisplay();
    if (!display)
        return 1;
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window, whatever events it selected. XSync then pushes the request out and waits until the
    // server has handled it.
    const Status sent = XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
    XCloseDisplay(display);
    return sent ? 0 : 1;
}

} // namespace

// The argument count is part of each match, so a known command with too few or too many arguments
// ends at the usage text and status 2. Numbers go through atoi, which turns text without leading
// digits into 0.
int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (argc == 4 && command == "grab")
        return grab(argv[2], argv[3]);
    if (argc == 4 && command == "compare")
        return compare(argv[2], argv[3]);
    if (argc == 8 && command == "compare")
        return compare(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]), std::atoi(argv[7]));
    if (argc == 9 && command == "crop")
        return crop(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]), std::atoi(argv[7]),
                    std::atoi(argv[8]));
    if (argc == 5 && command == "pixel")
        return pixel(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (argc == 3 && command == "lit")
        return lit(argv[2]);
    if (argc == 3 && command == "close")
        return closeWindow(argv[2]);
    std::fprintf(stderr, "usage: winprobe grab WINDOW OUT.png | compare A.png B.png [X Y W H] | pixel FILE.png X Y | crop IN OUT X Y W H SCALE | "
                         "lit FILE.png | "
                         "close WINDOW\n");
    return 2;
}
