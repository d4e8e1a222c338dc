// The tool's trial loader of a shared library: "library_probe FILE [SYMBOL...]" loads FILE as the
// tool is about to (every symbol bound at once) and looks up each SYMBOL, then ends. The tool runs
// it from its own folder before it loads a device library itself, so that a damaged file (a copy
// cut short or zeroed by a power loss) ends this short-lived process instead of the tool and
// every device it works on. It says "loaded" on its last line and ends with 0, or says
// "refused: " and the system loader's reason and ends with 2; a library that faults ends it by
// its signal.
#include <dlfcn.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs("usage: library_probe FILE [SYMBOL...]\n", stderr);
        return 64;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::printf("refused: %s\n", dlerror());
        return 2;
    }
    // A damaged symbol table faults where a name is looked up: here, not in the tool.
    for (int i = 2; i < argc; ++i)
        (void)dlsym(library, argv[i]);
    std::puts("loaded");
    return 0;
}
