/*
 * Checks the command line, runs the caller's writer on the path and turns an exception into a
 * message and an exit status.
 */
#include "tools/generator.h"

#include <exception>
#include <iostream>

namespace raylight::tools {

int runGenerator(int argc, char** argv, const std::string& fileKind,
                 const std::function<void(const std::string& path)>& write) {
    const std::string name = argc > 0 ? argv[0] : "generator";
    // An empty path counts as a wrong command line, so write is not called with one.
    if (argc != 2 || std::string(argv[1]).empty()) {
        std::cerr << "usage: " << name << " OUTPUT\nwrites " << fileKind << " to OUTPUT\n";
        return 2;
    }
    try {
        write(argv[1]);
    } catch (const std::exception& error) {
        std::cerr << name << ": " << error.what() << '\n';
        return 1;
    }
    return 0;
}

} // namespace raylight::tools
