// Test helper: starts a program whose file is replaced as it starts, as an installer replaces
// the tool under a start that runs at the same time. The program's file is opened, a copy of
// it is renamed over its name, and the opened file, now a replaced one, is run with the given
// arguments (the first is the program's own name). /proc/self/exe of the started program then
// names its file with " (deleted)" after it.
//   replaced_run PROGRAM ARGUMENTS...
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: replaced_run PROGRAM ARGUMENTS...\n");
        return 2;
    }
    const std::string program = argv[1];
    const int fd = ::open(program.c_str(), O_RDONLY);
    if (fd < 0) {
        std::fprintf(stderr, "replaced_run: cannot open %s: %s\n", program.c_str(), std::strerror(errno));
        return 2;
    }
    const std::string copy = program + ".new";
    std::error_code error;
    std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing, error);
    if (!error)
        std::filesystem::rename(copy, program, error);
    if (error) {
        std::fprintf(stderr, "replaced_run: cannot replace %s: %s\n", program.c_str(), error.message().c_str());
        return 2;
    }
    std::vector<char*> arguments(argv + 1, argv + argc);
    arguments.push_back(nullptr);
    ::fexecve(fd, arguments.data(), environ);
    std::fprintf(stderr, "replaced_run: cannot start %s: %s\n", program.c_str(), std::strerror(errno));
    return 2;
}
