/* Preloaded into velmora by the end-to-end tests: counts the frames it presents and records when the
 * first and the last were presented. At the first swap it creates $VELMORA_WATCH_DIR/first-swap, at the
 * second second-swap (the first frame shows before the kept pictures' store is made); at exit
 * it writes "frames N seconds S" to $VELMORA_WATCH_DIR/swaps, S being the time from the first swap to
 * the last. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static long frames;
static double firstSwap;
static double lastSwap;

static double now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

static void writeFile(const char* name, const char* text)
{
    const char* dir = getenv("VELMORA_WATCH_DIR");
    char path[4096];
    if (!dir || snprintf(path, sizeof path, "%s/%s", dir, name) >= (int)sizeof path)
        return;
    FILE* file = fopen(path, "w");
    if (file) {
        fputs(text, file);
        fclose(file);
    }
}

void SDL_GL_SwapWindow(void* window)
{
    static void (*next)(void*);
    if (!next)
        *(void**)&next = dlsym(RTLD_NEXT, "SDL_GL_SwapWindow");
    next(window);
    lastSwap = now();
    if (frames++ == 0) {
        firstSwap = lastSwap;
        writeFile("first-swap", "1\n");
    } else if (frames == 2) {
        writeFile("second-swap", "1\n");
    }
}

/* Only velmora itself is watched: the processes it starts (a sanitizer's symbolizer, say) must not
 * overwrite its report with their own. */
__attribute__((constructor)) static void watchThisProcessOnly(void)
{
    unsetenv("LD_PRELOAD");
}

__attribute__((destructor)) static void report(void)
{
    char text[128];
    snprintf(text, sizeof text, "frames %ld seconds %.3f\n", frames, lastSwap - firstSwap);
    writeFile("swaps", text);
}
