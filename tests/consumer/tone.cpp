// Writes the consumer production's music: tone OUT.mp3 SECONDS, a 440 Hz sine through LAME.
#include "ToneMp3.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: tone OUT.mp3 SECONDS\n");
        return 2;
    }
    if (!writeToneMp3(argv[1], std::atof(argv[2]))) {
        std::fprintf(stderr, "tone: %s: cannot write the tone\n", argv[1]);
        return 1;
    }
    return 0;
}
