// Running the built demo program as a child process in a folder of its own,
// with standard input fed from a pipe, standard output and error captured,
// and its --trace read back as rows.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

struct TraceRow {
    long frame = 0;
    double time_ms = 0;
    uint32_t position = 0;
    uint32_t row = 0;
    std::string scene;
    std::string crc;
};

struct DemoRun {
    int status = -1;  // exit status, or minus the signal number
    std::string out;
    std::string err;
    std::string input_left;  // what the program left unread on standard input
    std::string trace_header;
    std::vector<TraceRow> trace;
};

inline std::string readFileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<TraceRow> parseTrace(const std::string& text, std::string& header) {
    std::vector<TraceRow> rows;
    std::istringstream lines(text);
    std::getline(lines, header);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        TraceRow row;
        std::string field;
        std::getline(fields, field, '\t');
        row.frame = std::stol(field);
        std::getline(fields, field, '\t');
        row.time_ms = std::stod(field);
        std::getline(fields, field, '\t');
        row.position = static_cast<uint32_t>(std::stoul(field));
        std::getline(fields, field, '\t');
        row.row = static_cast<uint32_t>(std::stoul(field));
        std::getline(fields, row.scene, '\t');
        std::getline(fields, row.crc, '\t');
        rows.push_back(row);
    }
    return rows;
}

struct DemoRunOptions {
    std::vector<std::string> args;  // after the program name
    std::string input;              // standard input, then its end
    bool keep_display = false;      // pass DISPLAY and friends on
};

// Run the demo in `folder`; with "--trace" among the args naming a file
// relative to the folder, the trace is read back.
inline DemoRun runDemo(const std::filesystem::path& folder, const DemoRunOptions& options) {
    const std::filesystem::path out_path = folder / ".demo-stdout";
    const std::filesystem::path err_path = folder / ".demo-stderr";
    int in_pipe[2];
    if (pipe(in_pipe) != 0) std::abort();

    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const bool display = entry.starts_with("DISPLAY=") ||
                             entry.starts_with("WAYLAND_DISPLAY=") ||
                             entry.starts_with("SDL_VIDEODRIVER=");
        if (!display || options.keep_display) env_strings.push_back(entry);
    }
    std::vector<std::string> arg_strings = {DEMO_BINARY};
    arg_strings.insert(arg_strings.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (std::string& a : arg_strings) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0) _exit(120);
        const int out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out_fd < 0 || err_fd < 0) _exit(121);
        dup2(in_pipe[0], STDIN_FILENO);
        dup2(out_fd, STDOUT_FILENO);
        dup2(err_fd, STDERR_FILENO);
        close(in_pipe[0]);
        close(in_pipe[1]);
        execve(argv[0], argv.data(), envp.data());
        _exit(122);
    }
    // The parent keeps the read end to see what the program left unread.
    const ssize_t written = write(in_pipe[1], options.input.data(), options.input.size());
    if (written != static_cast<ssize_t>(options.input.size())) std::abort();
    close(in_pipe[1]);

    DemoRun run;
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -WTERMSIG(wait_status);
    char buffer[256];
    ssize_t got = 0;
    while ((got = read(in_pipe[0], buffer, sizeof buffer)) > 0)
        run.input_left.append(buffer, static_cast<size_t>(got));
    close(in_pipe[0]);
    run.out = readFileText(out_path);
    run.err = readFileText(err_path);
    std::filesystem::remove(out_path);
    std::filesystem::remove(err_path);

    for (size_t i = 0; i + 1 < options.args.size(); ++i) {
        if (options.args[i] == "--trace") {
            run.trace = parseTrace(readFileText(folder / options.args[i + 1]), run.trace_header);
        }
    }
    return run;
}
