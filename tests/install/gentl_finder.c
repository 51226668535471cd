/* A GenTL consumer's first steps: it finds the producers in the folders GENICAM_GENTL64_PATH
   (GENICAM_GENTL32_PATH in a 32-bit program) lists, loads each as consumers do and asks it for
   its file name. Prints "<folder>/<file>: <TL_INFO_NAME>" per producer; fails when none loads.
   It declares what it calls itself, as a consumer with its own GenTL header would. */
#include <dirent.h>
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(__i386__)
#define CALLTYPE __attribute__((stdcall))
#define PATH_VARIABLE "GENICAM_GENTL32_PATH"
#else
#define CALLTYPE
#define PATH_VARIABLE "GENICAM_GENTL64_PATH"
#endif

typedef int32_t(CALLTYPE* InitLib)(void);
typedef int32_t(CALLTYPE* GetInfo)(int32_t, int32_t*, void*, size_t*);

static int Probe(const char* path) {
    void* producer = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!producer) {
        fprintf(stderr, "%s\n", dlerror());
        return 0;
    }
    InitLib init = (InitLib)dlsym(producer, "GCInitLib");
    InitLib close = (InitLib)dlsym(producer, "GCCloseLib");
    GetInfo info = (GetInfo)dlsym(producer, "GCGetInfo");
    char name[256] = "";
    int32_t type = 0;
    size_t size = sizeof name;
    int ok = init && close && info && init() == 0 && info(5 /* TL_INFO_NAME */, &type, name, &size) == 0 &&
             close() == 0;
    if (ok) printf("%s: %s\n", path, name);
    dlclose(producer);
    return ok;
}

int main(void) {
    const char* list = getenv(PATH_VARIABLE);
    if (!list) {
        fprintf(stderr, PATH_VARIABLE " is not set\n");
        return 2;
    }
    char* folders = strdup(list);
    int loaded = 0;
    for (char* folder = strtok(folders, ":"); folder; folder = strtok(NULL, ":")) {
        DIR* dir = opendir(folder);
        if (!dir) continue;
        for (struct dirent* e = readdir(dir); e; e = readdir(dir)) {
            const size_t n = strlen(e->d_name);
            if (n < 4 || strcmp(e->d_name + n - 4, ".cti") != 0) continue;
            char path[4096];
            snprintf(path, sizeof path, "%s/%s", folder, e->d_name);
            loaded += Probe(path);
        }
        closedir(dir);
    }
    free(folders);
    return loaded ? 0 : 1;
}
