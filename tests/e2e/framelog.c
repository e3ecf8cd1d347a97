/* Preloaded by end-to-end tests beside the swap watcher (velmora-studio's, and velmora's at 5120 x 2880):
 * appends the wall-clock time of every frame it presents, one a line in seconds, to $VELMORA_FRAME_LOG;
 * and, for bench/demo-rows.sh, the time the music starts to $VELMORA_MUSIC_LOG (the demo's clock counts
 * from there, and its first present may come later). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static void logNow(FILE* log)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    fprintf(log, "%ld.%09ld\n", (long)ts.tv_sec, ts.tv_nsec);
}

int Mix_PlayMusic(void* music, int loops)
{
    static int (*next)(void*, int);
    if (!next)
        *(void**)&next = dlsym(RTLD_NEXT, "Mix_PlayMusic");
    const char* path = getenv("VELMORA_MUSIC_LOG");
    FILE* log = path ? fopen(path, "a") : NULL;
    if (log) {
        logNow(log);
        fclose(log);
    }
    return next ? next(music, loops) : -1;
}

void SDL_GL_SwapWindow(void* window)
{
    static void (*next)(void*);
    static FILE* log;
    static int opened;
    if (!next)
        *(void**)&next = dlsym(RTLD_NEXT, "SDL_GL_SwapWindow");
    next(window);
    if (!opened) {
        const char* path = getenv("VELMORA_FRAME_LOG");
        opened = 1;
        log = path ? fopen(path, "a") : NULL;
        if (log)
            setvbuf(log, NULL, _IOLBF, 0);
    }
    if (log)
        logNow(log);
}
