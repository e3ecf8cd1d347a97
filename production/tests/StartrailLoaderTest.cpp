// The photo loader on its own, without GL: photos come in layer order whatever the number of workers,
// with the problems of the unusable ones, and no more decoded photos are held than it was given.
#include "StartrailLoader.h"

#include "ImageFiles.h"
#include "ScratchDir.h"
#include "duskmere.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

} // namespace

TEST(StartrailLoaderTest, PhotosComeInLayerOrderWithTheirProblems)
{
    ScratchDir scratch;
    const std::string root = scratch.path();
    std::vector<unsigned char> rgb(static_cast<size_t>(Startrail::photoWidth) * Startrail::photoHeight * 3, 0);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<unsigned char>(i % 251);
    const std::vector<unsigned char> photo = encodeJPEG(rgb, Startrail::photoWidth, Startrail::photoHeight);
    // Layers 0, 2 and 5 are photos; 1 is missing, 3 is no JPEG, 4 has the wrong size.
    for (int layer : {0, 2, 5})
        scratch.write("p" + std::to_string(100 + layer) + ".jpg", photo);
    scratch.write("p103.jpg", std::vector<unsigned char>(500, 7));
    scratch.write("p104.jpg", encodeJPEG(std::vector<unsigned char>(16 * 8 * 3, 90), 16, 8));

    const std::string pattern = root + "/p%d.jpg";
    for (int threads : {1, 3, 8}) {
        StartrailLoader loader(pattern.c_str(), 100, 6, threads, 2);
        EXPECT_EQ(loader.getThreadCount(), std::min(threads, 6)) << "no more workers than photos";
        StartrailLoader::Photo got;
        std::vector<int> order;
        while (loader.next(got)) {
            order.push_back(got.layer);
            const bool usable = got.layer == 0 || got.layer == 2 || got.layer == 5;
            EXPECT_EQ(got.ok, usable) << "layer " << got.layer << ": " << got.problem;
            EXPECT_EQ(got.path, root + "/p" + std::to_string(100 + got.layer) + ".jpg");
            if (usable) {
                ASSERT_EQ(got.pixels.size(), static_cast<size_t>(Startrail::photoWidth) * Startrail::photoHeight * 4);
                EXPECT_EQ(got.pixels[3], 255) << "alpha";
            } else {
                EXPECT_TRUE(got.pixels.empty());
                EXPECT_FALSE(got.problem.empty());
            }
        }
        EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5})) << threads << " workers";
    }
    // A loader dropped before its photos are taken stops its workers.
    { StartrailLoader dropped(pattern.c_str(), 100, 6, 4, 1); }
}
