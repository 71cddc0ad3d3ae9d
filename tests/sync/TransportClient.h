/*
 * Runs a Python script as a child process and talks to it over two pipes, a line each way. The
 * constructor forks and keeps the write end of the child's stdin and the read end of its stdout.
 * Ask sends a command and takes the next line as its answer, so answers must be read in the order
 * of the commands. The destructor asks the child to quit before it kills it.
 */
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace brevanta::sync {

// The tests' other JACK transport client (jack_master.py), a command a line on its stdin, an
// answer a line on its stdout.
class TransportClient {
  public:
    explicit TransportClient(std::vector<std::string> args) {
        int in[2];
        int out[2];
        // The copies dup2 makes lack the close-on-exec flag, so after execv the child keeps these
        // pipes only as its stdin and stdout.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            std::vector<char*> argv;
            // Debian's Python, which has the JACK client package, whatever else is on PATH.
            static char python[] = "/usr/bin/python3";
            argv.push_back(python);
            std::string script = std::string(BREVANTA_SYNC_TESTS) + "/jack_master.py";
            argv.push_back(script.data());
            for (std::string& a : args) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            execv(python, argv.data());
            // Reached only when execv fails; _exit skips the exit handlers and stdio buffers the
            // fork copied from the test.
            _exit(127);
        }
        // With the child's ends closed here, read returns 0 once the child is gone.
        close(in[0]);
        close(out[1]);
        m_in = in[1];
        m_out = out[0];
    }
    ~TransportClient() {
        if (m_pid > 0) {
            Send("quit");
            // Up to 50 waits of 100 ms, so 5 s to leave by itself.
            for (int i = 0; i < 50 && waitpid(m_pid, nullptr, WNOHANG) == 0; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        close(m_in);
        close(m_out);
    }
    void Send(const std::string& line) {
        const std::string text = line + "\n";
        [[maybe_unused]] const auto written = write(m_in, text.data(), text.size());
    }
    // The next line, or "" after 10 s.
    std::string Line() {
        for (;;) {
            const auto end = m_buffer.find('\n');
            if (end != std::string::npos) {
                std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return line;
            }
            pollfd p{m_out, POLLIN, 0};
            // Each poll waits its own 10 s, so a line that comes in pieces can take longer.
            if (poll(&p, 1, 10000) <= 0) {
                return "";
            }
            char chunk[256];
            const auto got = read(m_out, chunk, sizeof chunk);
            if (got <= 0) {
                return "";
            }
            // One read may bring several lines or part of one; the rest stays for later calls.
            m_buffer.append(chunk, static_cast<std::size_t>(got));
        }
    }
    std::string Ask(const std::string& line) {
        Send(line);
        return Line();
    }

  private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_buffer;
};

}  // namespace brevanta::sync
