// Output files that the program writes beside its work (waveforms, reports):
// opened so that a symbolic link at the name is refused rather than followed,
// and a FIFO or device there is refused rather than waited on; only a regular
// file is written. Every step answers the system's reason when it fails.
#pragma once

#include <cstddef>
#include <string>

namespace zeb_io {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens `path`, creating it when missing: with `append` every write goes
    // to the end of the file, otherwise the file is emptied first. Answers
    // false and sets error() when it cannot.
    bool open(const std::string& path, bool append);
    bool is_open() const { return fd_ >= 0; }

    // Writes all of `size` bytes, as many system writes as it takes.
    bool write_all(const char* data, std::size_t size);
    // One system write that must take all of `size` bytes: on an append-only
    // file a record is then either whole or, at worst, a partial last line.
    bool write_once(const char* data, std::size_t size);
    // Closes the file; a failing close is reported like a failing write.
    bool close();

    // "cannot write FILE: reason" for the last failed step.
    const std::string& error() const { return error_; }

private:
    bool fail(const char* what, int error);

    int fd_ = -1;
    std::string path_;
    std::string error_;
};

}  // namespace zeb_io
