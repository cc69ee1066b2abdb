// Files for streaming: an input read piece by piece, and an output written
// under a temporary name in the target's folder and renamed into place only
// when complete, so a failed or interrupted run never leaves a partial file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vorn_cli {

// "-" stands for standard input or output.
bool is_stdio(const std::string &path);
// How messages name a path: "stdin"/"stdout" for "-".
std::string display_name(const std::string &path, bool output);

// Removes the temporary output file, if one is open, when SIGINT, SIGTERM
// or SIGHUP arrives, then dies of the signal as it would have. Call once
// at start.
void install_signal_cleanup();

// Where bytes go: an output file, standard output, or nowhere.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Writes all of the bytes or throws a data error.
    virtual void write(const std::uint8_t *data, std::size_t size) = 0;
};

// Discards everything ('vorn test').
class NullSink final : public ByteSink {
public:
    void write(const std::uint8_t *, std::size_t) override {}
};

// An input file or standard input, read in pieces.
class InputFile {
public:
    // Opens 'path' ("-": standard input). A missing, unreadable file or a
    // folder is a data error naming the path.
    explicit InputFile(const std::string &path);
    ~InputFile();
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    // Reads up to 'capacity' bytes; returns 0 only at the end of the input.
    std::size_t read(std::uint8_t *buffer, std::size_t capacity);

    const std::string &path() const noexcept { return path_; }
    const std::string &name() const noexcept { return name_; }
    int fd() const noexcept { return fd_; }
    // The size of a regular file; 0 for a pipe or terminal.
    std::uint64_t size() const noexcept { return size_; }
    // Permission bits for an output made from this input: the input's own
    // for a regular file, else those of an ordinary new file.
    mode_t output_mode() const noexcept { return mode_; }

private:
    std::string path_;
    std::string name_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    mode_t mode_ = 0;
};

// Fails (exit 1) when 'path' exists and 'force' is not set, so that a run
// that would be refused at the end does not do all of its work first.
void check_output_free(const std::string &path, bool force);

// An output file or standard output. A file is written as a temporary file
// beside the target; commit() moves it into place, and anything else (an
// error, an exception, a signal) removes it.
class OutputFile final : public ByteSink {
public:
    // 'mode' gives the permission bits of the new file. Without 'force' an
    // existing target is refused, now and again at commit().
    OutputFile(const std::string &path, bool force, mode_t mode);
    ~OutputFile() override;
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    void write(const std::uint8_t *data, std::size_t size) override;
    // Closes the temporary file and renames it into place (a no-op for
    // standard output).
    void commit();
    // Removes the temporary file; nothing is left behind.
    void discard() noexcept;

    const std::string &name() const noexcept { return name_; }
    std::uint64_t written() const noexcept { return written_; }

private:
    std::string path_;
    std::string name_;
    std::string temp_;
    int fd_ = -1;
    bool force_ = false;
    bool open_temp_ = false;
    std::uint64_t written_ = 0;
};

// Permission bits of an ordinary new file (0666 less the umask).
mode_t default_file_mode();

// Reads the rest of 'input', or the whole of 'path' ("-": standard input),
// into memory; for the commands that work on whole inputs ('bench', 'delta').
std::vector<std::uint8_t> read_whole(InputFile &input);
std::vector<std::uint8_t> read_whole(const std::string &path);

}  // namespace vorn_cli
