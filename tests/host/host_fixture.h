// Test-side helpers for the host tests: run the built quelm program with
// arguments (and environment), capture its output and exit status; write and
// read audio files with libsndfile; generate short test signals; pick values
// out of quelm's JSON reports.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace hosttest {

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
};

using Env = std::vector<std::pair<std::string, std::string>>;

// Runs `quelm args...` (the built program, or `exe` when given) to the end.
RunResult runQuelm(const std::vector<std::string>& args, const Env& env = {}, const std::string& exe = "");

// Starts quelm with stdout and stderr going to files; waitQuelm collects it.
pid_t startQuelm(const std::vector<std::string>& args, const std::string& outFile, const std::string& errFile);
int waitQuelm(pid_t pid);

// A fresh folder, removed with its contents at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path(const std::string& name = "") const;
    std::vector<std::string> files() const;  // names in the folder, hidden ones included

private:
    std::string root_;
};

// Planar audio and its file format (libsndfile's format word).
struct Audio {
    int sampleRate = 48000;
    int format = 0;  // 0: WAV float
    std::vector<std::vector<float>> channels;
    std::size_t frames() const { return channels.empty() ? 0 : channels[0].size(); }
};

void writeAudio(const std::string& path, const Audio& audio);
Audio readAudio(const std::string& path);

// A deterministic test signal, loud from the first sample: a different chord
// of sines plus a little noise on every channel, so a shift or a channel swap
// shows; `burstSec` of it, then silence up to `seconds`.
Audio testSignal(int sampleRate, int channels, double seconds, double burstSec, double peak = 0.5);

// The first value of "key" in a JSON text (number or string); NaN / "" when absent.
double jsonNumber(const std::string& json, const std::string& key);
std::string jsonString(const std::string& json, const std::string& key);
// The text of the object that follows "key": {...}; "" when absent.
std::string jsonObject(const std::string& json, const std::string& key);

bool contains(const std::string& text, const std::string& part);

}  // namespace hosttest
