/* Preloaded into the programs that tear SDL down (velmora, velmora-frame) when the tests run under the
 * sanitizers. SDL_Quit unloads the GL libraries it opened (libGL with libGLX_mesa, or libEGL with
 * libEGL_mesa) and with them Mesa's DRI driver (swrast_dri.so), before LeakSanitizer's check at exit.
 * Their process-lifetime caches are referenced only from their own globals; once those are unmapped
 * the caches look leaked, from a module that can no longer be named, so no suppression can tell them
 * apart from leaks of ours. Keeping these libraries mapped until the process ends leaves the caches
 * reachable, as they were all the run, and whatever the driver really loses is still reported, under
 * its name. Every other dlclose goes on as usual. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <string.h>

static int isGlLibrary(const char* path)
{
    const char* name = strrchr(path, '/');
    name = name ? name + 1 : path;
    return strstr(path, "/dri/") || strncmp(name, "libGL.so", 8) == 0 || strncmp(name, "libGLX", 6) == 0
           || strncmp(name, "libEGL", 6) == 0;
}

int dlclose(void* handle)
{
    static int (*next)(void*);
    struct link_map* map = NULL;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && isGlLibrary(map->l_name))
        return 0;
    if (!next)
        *(void**)&next = dlsym(RTLD_NEXT, "dlclose");
    return next(handle);
}
