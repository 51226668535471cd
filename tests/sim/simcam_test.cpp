// simcam serves the test bed from its own process to the program it runs.
#include <cstdio>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <sys/wait.h>

namespace {

struct Outcome {
    std::string output;
    int status;
};

Outcome run(const std::string& arguments) {
    std::string command =
        std::string("env -u UMOCKDEV_DIR -u LD_PRELOAD ") + SIMCAM + " " + arguments + " 2>&1";
    Outcome r{{}, -1};
    FILE* p = popen(command.c_str(), "r");
    if (!p) return r;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p))
        r.output += buf;
    int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TEST(Simcam, RunsAProgramAgainstTheCamerasAskedFor) {
    Outcome r =
        run(std::string("--usb30 serial=1234,fw=2.7 --usb30 fw=2.6,speed=high,product=30b3 -- ") + PROBE);
    EXPECT_EQ(r.status, 0) << r.output;
    std::multiset<std::string> lines;
    for (size_t at = 0, end; (end = r.output.find('\n', at)) != std::string::npos; at = end + 1)
        lines.insert(r.output.substr(at, end - at));
    EXPECT_EQ(lines, (std::multiset<std::string>{"001/002 2e5a:30b3 speed=3 fw=2.6",
                                                 "002/002 2e5a:3001 speed=4 fw=2.7"}));
}

TEST(Simcam, PassesTheProgramsExitStatusAndRefusesBadSettings) {
    EXPECT_EQ(run(std::string("-- ") + PROBE).status, 1); // no camera
    Outcome bad = run(std::string("--usb30 fw=two -- ") + PROBE);
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.output.find("bad camera setting \"fw=two\""), std::string::npos);
}

} // namespace
