// The generated data tree, checked on the files velmora-assets wrote into the build tree: the night's
// photos turn about the pole over a still landscape, the pictures are light type on dark, and a second
// run writes the same bytes. AssetsMusicTest listens to the music.
#include <sys/wait.h>
#include <turbojpeg.h>

#include <gtest/gtest.h>

#include "Choreography.h"
#include "ScratchDir.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

const std::string dataDir = VELMORA_TEST_DATA;
constexpr int photoWidth = Choreography::photoWidth;
constexpr int photoHeight = Choreography::photoHeight;
constexpr int firstPhoto = Choreography::firstPhotoNumber;
constexpr int lastPhoto = firstPhoto + Choreography::photoCount - 1;
// Where the camera's pole lies and how far the sky turns from one exposure to the next.
constexpr double poleX = 1030.0;
constexpr double poleY = 175.0;
constexpr double degreesPerFrame = 0.25;
constexpr double pi = 3.14159265358979323846;

std::vector<unsigned char> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string photoPath(int number) { return dataDir + "/textures/IMG_" + std::to_string(number) + ".JPG"; }

struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb; // top row first
    double luminance(int x, int y) const
    {
        const unsigned char* p = &rgb[(size_t(y) * width + x) * 3];
        return 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
    }
};

// Decodes as the demo does (TurboJPEG, RGB), but top row first.
Picture decodeJpeg(const std::string& path)
{
    Picture picture;
    std::vector<unsigned char> file = readFile(path);
    if (file.empty())
        return picture;
    tjhandle decoder = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0;
    if (tjDecompressHeader2(decoder, file.data(), file.size(), &width, &height, &subsampling) == 0) {
        picture.rgb.resize(size_t(width) * height * 3);
        if (tjDecompress2(decoder, file.data(), file.size(), picture.rgb.data(), width, 0, height, TJPF_RGB, 0) == 0) {
            picture.width = width;
            picture.height = height;
        } else {
            picture.rgb.clear();
        }
    }
    tjDestroy(decoder);
    return picture;
}

double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[size_t(fraction * (values.size() - 1))];
}

TEST(AssetsTest, EveryPhotoDecodesToTheFullFrame)
{
    for (int number = firstPhoto; number <= lastPhoto; ++number) {
        Picture photo = decodeJpeg(photoPath(number));
        EXPECT_EQ(photo.width, photoWidth) << photoPath(number);
        EXPECT_EQ(photo.height, photoHeight) << photoPath(number);
    }
    EXPECT_TRUE(readFile(photoPath(firstPhoto - 1)).empty()) << "nothing before " << photoPath(firstPhoto);
    EXPECT_TRUE(readFile(photoPath(lastPhoto + 1)).empty()) << "nothing after " << photoPath(lastPhoto);
}

// Two runs at once, one photo per thread and all photos on one thread, write the same bytes for a few of
// the files. Both are runs of this build's tool: the data tree may come from a build by another
// compiler, whose MP3 bytes differ.
TEST(AssetsTest, ASecondRunWritesTheSameBytes)
{
    ScratchDir scratch;
    const std::string photos[] = {std::to_string(firstPhoto), std::to_string(firstPhoto + 57), std::to_string(lastPhoto)};
    const std::string run = std::string("\"") + VELMORA_ASSETS_TOOL + "\" --only " + photos[0] + "," + photos[1] + "," +
                            photos[2] + ",duskmere,preface,music --threads ";
    const std::string command = run + "3 \"" + scratch.file("one") + "\" 2>/dev/null & " + run + "1 \"" +
                                scratch.file("two") + "\" 2>/dev/null; two=$?; wait $!; one=$?; " +
                                "[ $one -eq 0 ] && [ $two -eq 0 ]";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<std::string> names = {"textures/duskmere.jpg", "textures/preface.jpg", "arabiannights.mp3"};
    for (const std::string& number : photos)
        names.push_back("textures/IMG_" + number + ".JPG");
    for (const std::string& name : names) {
        std::vector<unsigned char> first = readFile(scratch.file("one/" + name));
        std::vector<unsigned char> second = readFile(scratch.file("two/" + name));
        EXPECT_FALSE(first.empty()) << name;
        EXPECT_TRUE(first == second) << name << " differs between two runs";
    }
}

// Runs the tool and returns its exit status and what it said on standard error.
std::pair<int, std::string> runTool(const std::string& arguments)
{
    std::string command = std::string("\"") + VELMORA_ASSETS_TOOL + "\" " + arguments + " 2>&1";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return {-1, output};
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(AssetsTest, RefusesWhatItCannotDoWithAMessage)
{
    ScratchDir scratch;
    const std::string beforeFirst = std::to_string(firstPhoto - 1);
    struct Case {
        const char* name;
        std::string arguments;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {"no data directory", "", 2, "usage: velmora-assets"},
        {"unknown name", "--only " + beforeFirst + " " + scratch.file("refused"), 2, beforeFirst + " is not a photo number"},
        {"directory under a file", "--only duskmere /dev/null/data", 1, "/dev/null/data/textures: cannot create"},
    };
    for (const Case& c : cases) {
        auto [status, output] = runTool(c.arguments);
        EXPECT_EQ(status, c.status) << c.name << ": " << output;
        EXPECT_NE(output.find(c.message), std::string::npos) << c.name << ": " << output;
    }
}

struct Point {
    double x, y;
};

// Centroids of the bright, isolated stars in the sky well above the landscape.
std::vector<Point> brightStars(const Picture& photo)
{
    std::vector<Point> stars;
    const int r = 4;
    for (int y = r + 1; y < 760; ++y)
        for (int x = r + 1; x < photo.width - r - 1; ++x) {
            double v = photo.luminance(x, y);
            if (v < 100.0)
                continue;
            bool peak = true;
            for (int dy = -r; dy <= r && peak; ++dy)
                for (int dx = -r; dx <= r && peak; ++dx)
                    if ((dx || dy) && photo.luminance(x + dx, y + dy) > v - ((dy < 0 || (dy == 0 && dx < 0)) ? 0.0 : 1e-9))
                        peak = false;
            if (!peak)
                continue;
            double sum = 0.0, sx = 0.0, sy = 0.0;
            for (int dy = -r; dy <= r; ++dy)
                for (int dx = -r; dx <= r; ++dx) {
                    double w = std::max(0.0, photo.luminance(x + dx, y + dy) - 40.0);
                    sum += w;
                    sx += w * (x + dx + 0.5);
                    sy += w * (y + dy + 0.5);
                }
            stars.push_back({sx / sum, sy / sum});
        }
    return stars;
}

struct Rotation {
    double degrees; // counter-clockwise as seen in the picture
    double centreX, centreY;
    double residual; // root mean square of the fit, pixels
    size_t pairs;
};

using Pairs = std::vector<std::pair<Point, Point>>;

// Least-squares rigid motion between matched points (y flipped so that positive is counter-clockwise
// as seen), the point it leaves fixed, and each pair's error.
Rotation fitPairs(const Pairs& pairs, std::vector<double>* errors = nullptr);

// Matches each centroid to the nearest in the next frame, fits, drops the pairs that do not follow
// the motion (hot pixels stay put, neighbours can be confused) and fits again.
Rotation fitRotation(const std::vector<Point>& from, const std::vector<Point>& to)
{
    Pairs pairs;
    for (const Point& a : from) {
        const Point* best = nullptr;
        double bestDistance = 12.0;
        for (const Point& b : to) {
            double d = std::hypot(b.x - a.x, b.y - a.y);
            if (d < bestDistance) {
                bestDistance = d;
                best = &b;
            }
        }
        if (best)
            pairs.push_back({{a.x, -a.y}, {best->x, -best->y}});
    }
    std::vector<double> errors;
    fitPairs(pairs, &errors);
    Pairs kept;
    for (size_t i = 0; i < pairs.size(); ++i)
        if (errors[i] < 0.5)
            kept.push_back(pairs[i]);
    return fitPairs(kept);
}

Rotation fitPairs(const Pairs& pairs, std::vector<double>* errors)
{
    Rotation fit{0, 0, 0, 0, pairs.size()};
    if (errors)
        errors->assign(pairs.size(), 1e9);
    if (pairs.size() < 3)
        return fit;
    Point ca{0, 0}, cb{0, 0};
    for (const auto& p : pairs) {
        ca.x += p.first.x / pairs.size();
        ca.y += p.first.y / pairs.size();
        cb.x += p.second.x / pairs.size();
        cb.y += p.second.y / pairs.size();
    }
    double dot = 0.0, cross = 0.0;
    for (const auto& p : pairs) {
        double ax = p.first.x - ca.x, ay = p.first.y - ca.y, bx = p.second.x - cb.x, by = p.second.y - cb.y;
        dot += ax * bx + ay * by;
        cross += ax * by - ay * bx;
    }
    double angle = std::atan2(cross, dot), c = std::cos(angle), s = std::sin(angle);
    // b = R a + t; the fixed point solves (I - R) p = t.
    double tx = cb.x - (c * ca.x - s * ca.y), ty = cb.y - (s * ca.x + c * ca.y);
    double det = (1 - c) * (1 - c) + s * s;
    double px = ((1 - c) * tx - s * ty) / det, py = (s * tx + (1 - c) * ty) / det;
    double squares = 0.0;
    for (const auto& p : pairs) {
        double ex = c * p.first.x - s * p.first.y + tx - p.second.x, ey = s * p.first.x + c * p.first.y + ty - p.second.y;
        squares += ex * ex + ey * ey;
        if (errors)
            (*errors)[&p - pairs.data()] = std::hypot(ex, ey);
    }
    fit.degrees = angle * 180.0 / pi;
    fit.centreX = px;
    fit.centreY = -py;
    fit.residual = std::sqrt(squares / pairs.size());
    return fit;
}

TEST(AssetsTest, StarsTurnAboutThePoleByTheFrameAngle)
{
    // Pairs of consecutive frames at the start, middle and end of the night, clear of the meteors
    // and the aircraft.
    const int pairs[][2] = {{9350, 9351}, {9405, 9406}, {9464, 9465}};
    for (const auto& pair : pairs) {
        std::vector<Point> a = brightStars(decodeJpeg(photoPath(pair[0])));
        std::vector<Point> b = brightStars(decodeJpeg(photoPath(pair[1])));
        Rotation fit = fitRotation(a, b);
        double expected = degreesPerFrame * (pair[1] - pair[0]);
        SCOPED_TRACE("IMG_" + std::to_string(pair[0]) + " to IMG_" + std::to_string(pair[1]));
        EXPECT_GE(fit.pairs, 100u) << "bright stars matched";
        EXPECT_NEAR(fit.degrees, expected, 0.01);
        EXPECT_NEAR(fit.centreX, poleX, 6.0);
        EXPECT_NEAR(fit.centreY, poleY, 6.0);
        EXPECT_LT(fit.residual, 0.2);
    }
}

// The water and the near shore: parts of the landscape every frame covers.
struct Region {
    const char* name;
    int x0, y0, x1, y1;
};
const Region foreground[] = {{"water", 520, 968, 1260, 1035}, {"near shore", 0, 1128, photoWidth, photoHeight}};

TEST(AssetsTest, TheForegroundStaysPutWhileTheSkyMoves)
{
    Picture first = decodeJpeg(photoPath(9350)), last = decodeJpeg(photoPath(9465));
    ASSERT_EQ(first.width, photoWidth);
    ASSERT_EQ(last.width, photoWidth);
    for (const Region& region : foreground) {
        double meanFirst = 0.0, meanLast = 0.0, difference = 0.0;
        size_t count = 0;
        for (int y = region.y0; y < region.y1; ++y)
            for (int x = region.x0; x < region.x1; ++x) {
                meanFirst += first.luminance(x, y);
                meanLast += last.luminance(x, y);
                difference += std::abs(first.luminance(x, y) - last.luminance(x, y));
                ++count;
            }
        EXPECT_NEAR(meanFirst / count, meanLast / count, 0.5) << region.name;
        EXPECT_LT(difference / count, 3.0) << region.name << ": differs by more than sensor noise";
    }
    // Meanwhile the stars have moved on: few bright sky pixels of the first frame are bright in the last.
    size_t bright = 0, stillBright = 0;
    for (int y = 0; y < 700; ++y)
        for (int x = 400; x < 1300; ++x)
            if (first.luminance(x, y) > 120.0) {
                ++bright;
                stillBright += last.luminance(x, y) > 120.0;
            }
    EXPECT_GT(bright, 200u);
    EXPECT_LT(double(stillBright) / bright, 0.2);
}

// A lighten stack of 40 frames draws trails in the sky, but none through the landscape.
TEST(AssetsTest, AStackDrawsTrailsAboveTheLandscapeOnly)
{
    Picture stack = decodeJpeg(photoPath(9400));
    ASSERT_EQ(stack.width, photoWidth);
    Picture single = stack;
    for (int number = 9401; number < 9440; ++number) {
        Picture photo = decodeJpeg(photoPath(number));
        ASSERT_EQ(photo.width, photoWidth);
        for (size_t i = 0; i < stack.rgb.size(); ++i)
            stack.rgb[i] = std::max(stack.rgb[i], photo.rgb[i]);
    }
    auto brightFraction = [](const Picture& p, const Region& r, double level) {
        size_t n = 0, bright = 0;
        for (int y = r.y0; y < r.y1; ++y)
            for (int x = r.x0; x < r.x1; ++x, ++n)
                bright += p.luminance(x, y) > level;
        return double(bright) / n;
    };
    const Region sky{"sky", 400, 0, 1300, 700};
    EXPECT_GT(brightFraction(stack, sky, 60.0), 6.0 * brightFraction(single, sky, 60.0)) << "trails fill the sky";
    for (const Region& region : foreground)
        EXPECT_LT(brightFraction(stack, region, 60.0), 0.001) << region.name << ": stars show through";
}

TEST(AssetsTest, PicturesAreLightTypeOnADarkGround)
{
    for (const char* name : {"duskmere.jpg", "preface.jpg"}) {
        Picture picture = decodeJpeg(dataDir + "/textures/" + name);
        ASSERT_GT(picture.width, 0) << name;
        EXPECT_GE(picture.width, 1280) << name << ": too small to show full screen";
        std::vector<double> luminance;
        for (int y = 0; y < picture.height; y += 2)
            for (int x = 0; x < picture.width; x += 2)
                luminance.push_back(picture.luminance(x, y));
        double mean = 0.0;
        size_t bright = 0;
        for (double v : luminance) {
            mean += v / luminance.size();
            bright += v > 160.0;
        }
        EXPECT_LT(percentile(luminance, 0.5), 20.0) << name << ": the ground is dark";
        EXPECT_GT(percentile(luminance, 0.999), 220.0) << name << ": the type is light";
        EXPECT_LT(mean, 40.0) << name;
        EXPECT_GT(double(bright) / luminance.size(), 0.005) << name << ": there is type on it";
        EXPECT_LT(double(bright) / luminance.size(), 0.2) << name;
    }
}

} // namespace
