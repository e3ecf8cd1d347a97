// A progressive JPEG that repeats one scan: each repeat is a full pass of the decoder over the image,
// so a file of a few megabytes can keep it busy for minutes. Made as `cjpeg -grayscale -optimize
// -scans` would with the script "0: 0 0 0 0; 0: 1 63 0 0;", then the second scan repeated before the
// end. Tests that use it link libjpeg (pkg-config libjpeg).
#pragma once

#include <cstdio>
#include <jpeglib.h>

#include <cstddef>
#include <stdexcept>
#include <vector>

inline std::vector<unsigned char> jpegScanBomb(int width, int height, int repeats)
{
    jpeg_compress_struct info = {};
    jpeg_error_mgr errors = {};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* encoded = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &encoded, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    info.optimize_coding = TRUE;
    static jpeg_scan_info scans[2] = {};
    scans[0].comps_in_scan = 1;
    scans[1].comps_in_scan = 1;
    scans[1].Ss = 1;
    scans[1].Se = 63;
    info.scan_info = scans;
    info.num_scans = 2;
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(static_cast<std::size_t>(width), 128);
    JSAMPROW rows[1] = {row.data()};
    while (info.next_scanline < info.image_height)
        jpeg_write_scanlines(&info, rows, 1);
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<unsigned char> file(encoded, encoded + size);
    std::free(encoded);

    // The second start-of-scan segment and its entropy-coded data, up to the end-of-image marker.
    std::size_t second = 0;
    int seen = 0;
    for (std::size_t i = 0; i + 1 < file.size(); ++i)
        if (file[i] == 0xff && file[i + 1] == 0xda && ++seen == 2) {
            second = i;
            break;
        }
    if (seen != 2 || file.size() < 2 || file[file.size() - 2] != 0xff || file.back() != 0xd9)
        throw std::runtime_error("libjpeg made no two-scan progressive file");
    const std::vector<unsigned char> scan(file.begin() + static_cast<std::ptrdiff_t>(second), file.end() - 2);
    std::vector<unsigned char> bomb(file.begin(), file.end() - 2);
    bomb.reserve(bomb.size() + scan.size() * static_cast<std::size_t>(repeats) + 2);
    for (int i = 0; i < repeats; ++i)
        bomb.insert(bomb.end(), scan.begin(), scan.end());
    bomb.push_back(0xff);
    bomb.push_back(0xd9);
    return bomb;
}
