#include "support/test_env.h"

#include <cstdlib>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace w5test {

namespace {

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

std::string ShmPath(const char* name) {
    std::string path("/");
    path.append(Variable("W5API_SHM_NAMESPACE")).append(name);
    return path;
}

std::string WriteModuleFile(const char* name, const std::string& content) {
    std::string dir = Variable("W5API_MODULE_DIR");
    if (dir.empty()) dir = "/tmp/";
    const std::string path = dir + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

Child Spawn(const std::vector<std::string>& argv) {
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0) return {};
    if (pipe(fromChild) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(toChild[0], STDIN_FILENO);
        dup2(fromChild[1], STDOUT_FILENO);
        close(toChild[0]);
        close(toChild[1]);
        close(fromChild[0]);
        close(fromChild[1]);
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    return Child{pid, toChild[1], fromChild[0]};
}

std::string ReadLine(const Child& child) {
    std::string line;
    char c;
    while (read(child.output, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

void WriteLine(const Child& child, const std::string& line) {
    const std::string text = line + "\n";
    (void)!write(child.input, text.data(), text.size());
}

int Finish(Child& child) {
    if (child.input >= 0) close(child.input);
    if (child.output >= 0) close(child.output);
    child.input = child.output = -1;
    int status = 0;
    if (child.pid < 0 || waitpid(child.pid, &status, 0) != child.pid) return -1;
    child.pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace w5test
