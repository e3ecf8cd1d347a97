// The fixed points of the star-trail production, in one place for the scene, the asset tool that
// makes the photos and cuts the music to the picture, and the tests: the photos' geometry, the
// boundaries of the choreography's rows, the beat grids on which the picture surges, and which photo
// layers a frame draws.
#pragma once

#include <bitset>

#include "StartrailUniforms.h"

struct Choreography {
    // The night: photos "data/textures/IMG_<firstPhotoNumber + layer>.JPG", all of one size.
    static constexpr int photoCount = 116;
    static constexpr int photoWidth = 1728;
    static constexpr int photoHeight = 1152;
    static constexpr int firstPhotoNumber = 9350;
    // The track the timeline follows, relative to the working directory.
    static constexpr const char* musicPath = "data/arabiannights.mp3";

    // The scene runs for sceneStart < t < sceneEnd, in seconds of music.
    static constexpr double sceneStart = 0.0;
    static constexpr double sceneEnd = 92.0;

    // Row 1 holds t below boundaries[0]; row k, from 2 to 15, the open interval (boundaries[k - 2],
    // boundaries[k - 1]); every other time, a boundary itself among them, is row 16, a black frame.
    static constexpr int boundaryCount = 15;
    static constexpr double boundaries[boundaryCount] = {2.3,    10.9,   16.4,   24.25,  25,     30.7, 44.2, 44.95,
                                                         58.414, 59.389, 72.673, 73.682, 87.107, 90,   91.5};

    // The rows, as StartrailUniforms::row numbers them.
    enum Row {
        OPENING_BLACK = 1,
        TIME_LAPSE = 2,
        PREFACE = 3,
        SECOND_TIME_LAPSE = 4,
        LOGO = 5,
        LOGO_SHAKE = 6,
        SURGING_WINDOW = 7,
        REWIND = 8,
        DASHED_WINDOW = 9,
        REWIND_PAST_FIRST = 10,
        DASHES_WIDEN = 11,
        COLLAPSE = 12,
        SWINGING_WINDOW = 13,
        WHOLE_NIGHT = 14,
        FADE_OUT = 15,
        CLOSING_BLACK = 16,
    };
    // The boundaries a row from 2 to 15 lies strictly between.
    static constexpr double rowStart(Row row) { return boundaries[row - 2]; }
    static constexpr double rowEnd(Row row) { return boundaries[row - 1]; }
    static constexpr bool inRow(double t, Row row) { return t > rowStart(row) && t < rowEnd(row); }
    // Whether uniformsAt(t) draws from the random sequence (row 6): a caller that looks ahead at the
    // coming frames must not call it there, or the frames shown would shake otherwise.
    static constexpr bool drawsRandomNumbers(double t) { return inRow(t, LOGO_SHAKE); }

    // The three surge grids, in rows 7, 9 and 11: first downbeat, period, and the end of the section.
    struct Grid {
        double first, period, end;
    };
    static constexpr Grid grids[3] = {{30.8734, 0.8933, 44.2}, {45.7602, 0.8891, 58.414}, {58.654, 0.8883, 72.673}};

    // The uniform values for time t, from the sixteen-row segment table. Needs no GL. Row 6 draws two
    // numbers from the process-wide drand48 sequence; every other row is a pure function of t.
    static StartrailUniforms uniformsAt(double t);

    // The photo layers a frame with these uniforms draws, exactly as the star-trail shader's loop
    // visits them: of [starti, stopi) within the stack, the first skipi of every limi counted from
    // starti. No GL.
    using Layers = std::bitset<photoCount>;
    static Layers layersOf(const StartrailUniforms& u);
};
