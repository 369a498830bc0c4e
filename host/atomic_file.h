// Output that never leaves a truncated file or clobbers a good one: the data
// goes to a temporary file in the destination's folder, which is renamed over
// the destination only once it is complete and flushed to disk.
//
// Life cycle: construct (creates the empty temporary file), write to
// tempPath(), commit(). Destroyed without commit, the temporary file is
// removed and the destination is untouched. Any thread; one owner.
#pragma once

#include <cstddef>
#include <string>

namespace qh {

class AtomicFile {
public:
    // Throws HostError (kExitProcessing) when the folder is not writable.
    explicit AtomicFile(std::string destination);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    const std::string& tempPath() const { return temp_; }
    const std::string& destination() const { return destination_; }
    // Flushes the temporary file and renames it over the destination.
    void commit();

private:
    std::string destination_;
    std::string temp_;
    bool committed_ = false;
};

// Writes bytes to path through an AtomicFile.
void writeFileAtomically(const std::string& path, const void* bytes, std::size_t size);

}  // namespace qh
