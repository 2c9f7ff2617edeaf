// gtest's main for the Windows tests: output in binary mode, so that test discovery, which
// reads the list of tests line by line, gets no carriage returns.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>

#include <cstdio>

int main(int argc, char** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // The stub started by these tests records its start in its working folder.
    _putenv("ZELVO_STUB_RECORD_HERE=1");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
