// A helper program run as a child with a pipe to its stdin and one from its stdout: the test writes a
// command line and reads an answer line. The child is killed when the object goes.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace testchild {

class PipedChild {
public:
    explicit PipedChild(const std::vector<std::string>& argv) {
        int in[2], out[2];
        if (argv.empty() || pipe(in) != 0) return;
        if (pipe(out) != 0) {
            close(in[0]);
            close(in[1]);
            return;
        }
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            execv(args[0], args.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = fdopen(in[1], "w");
        from_ = fdopen(out[0], "r");
    }
    PipedChild(const PipedChild&) = delete;
    PipedChild& operator=(const PipedChild&) = delete;
    ~PipedChild() {
        if (to_) fclose(to_);
        if (from_) fclose(from_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    // The next line the child writes, without its newline; empty once the child has ended.
    std::string line() {
        char buf[256] = {};
        if (from_ == nullptr || !fgets(buf, sizeof(buf), from_)) return "";
        std::string s(buf);
        if (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    void say(const std::string& command) {
        if (to_ == nullptr) return;
        fputs((command + "\n").c_str(), to_);
        fflush(to_);
    }
    std::string ask(const std::string& command) {
        say(command);
        return line();
    }
    // Says the last command and waits for the child's exit code (-1 when a signal ended it).
    int finish(const std::string& command) {
        say(command);
        if (pid_ <= 0) return -1;
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
};

}  // namespace testchild
