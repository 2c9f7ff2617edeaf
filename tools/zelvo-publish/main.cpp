// zelvo-publish: lays out a distribution-host tree for ZelvoChat_Setup.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "common/errors.h"
#include "cli_commands.h"
#include "publish_cli.h"

// Errors go to standard error, which leaves standard output to what RunCli writes, such as its
// JSON object.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        return zelvo::publish::RunCli(args, std::cout);
    } catch (const std::exception& e) {
        std::cerr << "zelvo-publish: error: " << e.what() << '\n';
        try {
            // Does nothing when no cause is nested; otherwise one level of cause is printed.
            std::rethrow_if_nested(e);
        } catch (const std::exception& inner) {
            std::cerr << "  caused by: " << inner.what() << '\n';
        } catch (...) {
        }
        return dynamic_cast<const zelvo::publish::UsageError*>(&e) ? 2 : 1;
    }
}
