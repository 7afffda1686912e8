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

class AtomicOutput {
  public:
    // Creates the empty temporary file next to `destination` (Error when
    // the folder does not take it).
    explicit AtomicOutput(std::string destination);
    ~AtomicOutput();  // removes the temporary file unless committed
    AtomicOutput(const AtomicOutput &) = delete;
    AtomicOutput &operator=(const AtomicOutput &) = delete;

    const std::string &temporaryPath() const { return temp_; }

    // Gives the temporary file the destination's permissions (those of the
    // file it replaces, or 0666 less the umask) and renames it over the
    // destination.
    void commit();

  private:
    std::string destination_;
    std::string temp_;
    bool committed_ = false;
    size_t slot_ = 0;  // this file's place in the interrupt cleanup list
};

}  // namespace calsg4

#endif  // CALSG4_LIB_ATOMIC_FILE_H
