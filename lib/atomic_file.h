// atomic_file.h - saving without ever leaving a half-written file: the
// output goes to a temporary file in the destination's folder, which is
// renamed over the destination only once the writer has succeeded.
#ifndef CALSG4_LIB_ATOMIC_FILE_H
#define CALSG4_LIB_ATOMIC_FILE_H

#include <cstddef>
#include <string>

namespace calsg4 {

// Records the process's file creation mask; call once before any thread
// starts (reading it means setting it).
void recordUmask();

// Makes SIGINT, SIGTERM, SIGHUP and SIGQUIT remove the temporary files of
// the saves in progress before the program ends.
void installInterruptCleanup();

// Makes a write beyond the file size limit (ulimit -f) fail with EFBIG, as
// on a full disk, instead of SIGXFSZ ending the program.
void ignoreFileSizeSignal();

// A symbolic link as the destination is followed to the file it names (a
// link to a link too, and a dangling link's target is created): the new
// file replaces that one, next to it, and the link stays a link. A file
// with several hard links is replaced under this one name only, and the
// other names keep the old content, as with any save by renaming.
class AtomicOutput {
  public:
    // Creates the empty temporary file next to `destination`, or next to
    // the file it links to (Error when the folder does not take it).
    explicit AtomicOutput(const std::string &destination);
    ~AtomicOutput();  // removes the temporary file unless committed
    AtomicOutput(const AtomicOutput &) = delete;
    AtomicOutput &operator=(const AtomicOutput &) = delete;

    const std::string &temporaryPath() const { return temp_; }

    // Gives the temporary file the owner and group of the file it replaces
    // (where the process may), its permissions less set-user-ID and
    // set-group-ID (or 0666 less the umask for a new file), flushes it to
    // disk, renames it over the destination and flushes the folder.
    void commit();

  private:
    std::string destination_;  // the file replaced: the name given, links followed
    int fd_ = -1;              // the temporary file, open
    std::string temp_;
    bool committed_ = false;
    size_t slot_ = 0;  // this file's place in the interrupt cleanup list
};

}  // namespace calsg4

#endif  // CALSG4_LIB_ATOMIC_FILE_H
