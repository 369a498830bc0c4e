/*
 * Runs the quelm program as a child process and gives the tests temporary directories, audio
 * files, a repeatable signal and simple JSON lookups. A blocking run goes from spawn to waitQuelm
 * and then reads the output from log files that vanish with their directory; a background run
 * returns the process id and leaves the waiting to the caller. Audio is held as one float vector
 * per channel and interleaved only for the file library. The JSON helpers search the text
 * directly, so their results depend on its spacing and order.
 */
#include "tests/host/host_fixture.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace hosttest {

namespace fs = std::filesystem;

namespace {

std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

pid_t spawn(const std::string& exe, const std::vector<std::string>& args, const Env& env, const std::string& outFile,
            const std::string& errFile) {
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        // The prefix includes the equals sign, so overriding HOME does not also drop HOMEPAGE.
        // Removing the inherited entry leaves one value per overridden name.
        for (const auto& [k, v] : env) replaced = replaced || entry.rfind(k + "=", 0) == 0;
        if (!replaced) environment.push_back(entry);
    }
    for (const auto& [k, v] : env) environment.push_back(k + "=" + v);
    std::vector<char*> argv{const_cast<char*>(exe.c_str())}, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The arrays hold bare pointers into exe, args and environment, so none of those strings may
    // change or move from here until execve.
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        execve(exe.c_str(), argv.data(), envp.data());
        // execve returns only on failure. _exit skips the exit handlers and stdio buffers copied
        // from the test process; 127 is the shell's status for a command not found.
        _exit(127);
    }
    return pid;
}

// Sample formats a test writes when Audio::format is 0.
int formatOf(const Audio& a) { return a.format ? a.format : (SF_FORMAT_WAV | SF_FORMAT_FLOAT); }

}  // namespace

RunResult runQuelm(const std::vector<std::string>& args, const Env& env, const std::string& exe) {
    TempDir logs;
    const pid_t pid = spawn(exe.empty() ? QUELM_EXE : exe, args, env, logs.path("out"), logs.path("err"));
    RunResult r;
    r.status = waitQuelm(pid);
    // Read after the wait, when the child has finished writing, and before logs removes the files
    // on return.
    r.out = readWhole(logs.path("out"));
    r.err = readWhole(logs.path("err"));
    return r;
}

pid_t startQuelm(const std::vector<std::string>& args, const std::string& outFile, const std::string& errFile) {
    return spawn(QUELM_EXE, args, {}, outFile, errFile);
}

int waitQuelm(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A signal becomes 128 plus its number, as in a shell, so SIGKILL (9) gives 137.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "quelm-host-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload reports a failed removal without throwing, since an exception
    // leaving a destructor would end the program.
    fs::remove_all(root_, ec);
}

std::string TempDir::path(const std::string& name) const { return name.empty() ? root_ : root_ + "/" + name; }

std::vector<std::string> TempDir::files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root_)) names.push_back(e.path().filename().string());
    return names;
}

void writeAudio(const std::string& path, const Audio& audio) {
    SF_INFO info{};
    info.samplerate = audio.sampleRate;
    info.channels = int(audio.channels.size());
    info.format = formatOf(audio);
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) throw std::runtime_error("cannot write " + path + ": " + sf_strerror(nullptr));
    std::vector<float> interleaved(audio.frames() * audio.channels.size());
    // In stereo, frame 3 of channel 1 lands at 3 * 2 + 1 = 7.
    for (std::size_t i = 0; i < audio.frames(); ++i)
        for (std::size_t c = 0; c < audio.channels.size(); ++c)
            interleaved[i * audio.channels.size() + c] = audio.channels[c][i];
    sf_writef_float(f, interleaved.data(), sf_count_t(audio.frames()));
    sf_close(f);
}

Audio readAudio(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) throw std::runtime_error("cannot read " + path + ": " + sf_strerror(nullptr));
    std::vector<float> interleaved(std::size_t(info.frames * info.channels));
    sf_readf_float(f, interleaved.data(), info.frames);
    sf_close(f);
    Audio a;
    a.sampleRate = info.samplerate;
    // Keeping the file's format lets writeAudio store the audio in it again; 0 would select float
    // WAV.
    a.format = info.format;
    a.channels.assign(std::size_t(info.channels), std::vector<float>(std::size_t(info.frames)));
    for (std::size_t i = 0; i < std::size_t(info.frames); ++i)
        for (std::size_t c = 0; c < a.channels.size(); ++c) a.channels[c][i] = interleaved[i * a.channels.size() + c];
    return a;
}

Audio testSignal(int sampleRate, int channels, double seconds, double burstSec, double peak) {
    Audio a;
    a.sampleRate = sampleRate;
    const std::size_t frames = std::size_t(seconds * sampleRate), burst = std::size_t(burstSec * sampleRate);
    uint32_t noise = 12345;
    for (int c = 0; c < channels; ++c) {
        std::vector<float> x(frames, 0.0f);
        const double base = 220.0 * (1 + 0.25 * c);
        for (std::size_t i = 0; i < burst && i < frames; ++i) {
            const double t = double(i) / sampleRate;
            noise = noise * 1664525u + 1013904223u;
            const double n = (double(noise >> 8) / 8388608.0 - 1.0) * 0.05;
            const double v = std::sin(2 * M_PI * base * t) + 0.5 * std::sin(2 * M_PI * base * 1.5 * t + c) +
                             0.3 * std::sin(2 * M_PI * base * 2.01 * t) + n;
            // The parts add up to at most 1 + 0.5 + 0.3 + 0.05 = 1.85, so the division keeps
            // samples within peak. Frames after the burst stay zero.
            x[i] = float(peak * v / 1.85);
        }
        a.channels.push_back(std::move(x));
    }
    return a;
}

double jsonNumber(const std::string& json, const std::string& key) {
    const auto at = json.find("\"" + key + "\":");
    if (at == std::string::npos) return NAN;
    const char* p = json.c_str() + at + key.size() + 3;
    char* end = nullptr;
    const double v = std::strtod(p, &end);
    return end == p ? NAN : v;
}

std::string jsonString(const std::string& json, const std::string& key) {
    const auto at = json.find("\"" + key + "\": \"");
    if (at == std::string::npos) return "";
    // For "name": "A minor" the value starts 4 + 5 = 9 characters after the match: the key, three
    // quotes, the colon and the space.
    const auto begin = at + key.size() + 5;
    return json.substr(begin, json.find('"', begin) - begin);
}

std::string jsonObject(const std::string& json, const std::string& key) {
    const auto at = json.find("\"" + key + "\": {");
    if (at == std::string::npos) return "";
    const auto begin = json.find('{', at);
    int depth = 0;
    // Depth follows the nesting: {"b": {"c": 1}} goes 1, 2, 1, 0, and the text through that last
    // brace is returned. An object that is not closed gives an empty string.
    for (auto i = begin; i < json.size(); ++i) {
        if (json[i] == '{') ++depth;
        if (json[i] == '}' && --depth == 0) return json.substr(begin, i - begin + 1);
    }
    return "";
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace hosttest
