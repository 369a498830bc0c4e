/*
 * Creates an empty temporary file beside the destination, lets the caller fill it by path, then
 * syncs it and renames it over the destination. The constructor reserves the name, commit()
 * publishes the file, and the destructor unlinks it unless committed_ was set.
 * writeFileAtomically() runs that sequence for one block of bytes.
 */
#include "host/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "host/host_error.h"

namespace qh {

namespace {

std::atomic<unsigned> gTempCounter{0};

std::string reason() { return std::strerror(errno); }

}  // namespace

AtomicFile::AtomicFile(std::string destination) : destination_(std::move(destination)) {
    const std::filesystem::path dest(destination_);
    const std::filesystem::path folder = dest.has_parent_path() ? dest.parent_path() : std::filesystem::path(".");
    // Hidden, unique per process and file, in the same folder so the rename stays on one file system.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // For out.wav in process 42 the first name is .out.wav.quelm-42-0.tmp; the counter moves
        // on with each attempt, so a retry tries a new name.
        const std::string name = "." + dest.filename().string() + ".quelm-" + std::to_string(getpid()) + "-" +
                                 std::to_string(gTempCounter.fetch_add(1)) + ".tmp";
        temp_ = (folder / name).string();
        // O_EXCL fails with EEXIST when the name is taken, so an existing file is not truncated;
        // only that error earns another attempt.
        const int fd = open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            close(fd);
            return;
        }
        if (errno != EEXIST) break;
    }
    const std::string why = reason();
    temp_.clear();
    throw HostError(kExitProcessing, "cannot write " + destination_ + ": " + why);
}

AtomicFile::~AtomicFile() {
    if (!committed_ && !temp_.empty()) unlink(temp_.c_str());
}

void AtomicFile::commit() {
    const int fd = open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0) {
        // Taken before close(), which may overwrite errno.
        const std::string why = reason();
        if (fd >= 0) close(fd);
        throw HostError(kExitProcessing, "cannot write " + destination_ + ": " + why);
    }
    close(fd);
    if (std::rename(temp_.c_str(), destination_.c_str()) != 0)
        throw HostError(kExitProcessing, "cannot write " + destination_ + ": " + reason());
    committed_ = true;
}

void writeFileAtomically(const std::string& path, const void* bytes, std::size_t size) {
    AtomicFile file(path);
    std::FILE* f = std::fopen(file.tempPath().c_str(), "wb");
    if (!f) throw HostError(kExitProcessing, "cannot write " + path + ": " + reason());
    const bool ok = std::fwrite(bytes, 1, size, f) == size;
    // fclose() is tested first so that it runs even after a short write. It also flushes stdio's
    // buffer, which commit() could not sync through its own descriptor.
    if (std::fclose(f) != 0 || !ok) throw HostError(kExitProcessing, "cannot write " + path + ": " + reason());
    file.commit();
}

}  // namespace qh
