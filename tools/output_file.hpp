// Where output goes, by the rules of the zstd tool's file handling:
//  - standard output ("-", or a path that names the file standard output
//    already writes to) is written directly;
//  - an existing device, FIFO or socket is written into, never replaced or
//    removed, and needs no -f;
//  - a regular file is written as an unnamed file (O_TMPFILE) in the
//    target's folder, or where there is none under a temporary name beside
//    the target (NAME.vorn-partial-XXXXXXXX), and given its name when
//    complete, so a failed or interrupted run leaves nothing; an existing
//    one is replaced only with -f;
//  - the input's own file is never the output;
//  - a complete output file takes the input's times, permissions and owner.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace vorn_cli {

class InputFile;
class ToolError;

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

// True when 'a' and 'b' are the same file (device and inode).
bool same_file(const struct stat &a, const struct stat &b) noexcept;

class OutputFile final : public ByteSink {
public:
    // Opens the output for 'path' ("-": standard output). 'source' is the
    // input whose data it receives: it must not be the same file, and its
    // metadata goes onto a new file. Refusals and failures are data errors
    // naming the path; nothing has been written then.
    OutputFile(const std::string &path, bool force, const InputFile &source);
    ~OutputFile() override;
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    void write(const std::uint8_t *data, std::size_t size) override;
    // Finishes the output: a temporary file gets the input's metadata and is
    // renamed into place; anything else is left as it is. With 'durable'
    // the file's data and then its folder are synced to disk before this
    // returns, so that the input may be removed: after a power cut the
    // output is there whole or the input still is.
    void commit(bool durable = false);
    // Removes the temporary file, if there is one. Returns "" or, where a
    // named one cannot be removed, the words that say which file is left.
    std::string discard() noexcept;
    // Discards the output and throws 'error', naming a file left behind.
    [[noreturn]] void abandon(const ToolError &error);

    const std::string &name() const noexcept { return name_; }
    // True when the output is standard output (also when named by a path).
    bool is_stdout() const noexcept { return kind_ == Kind::Stdout; }
    // Throws the data error of the constructor when 'other' is the output's
    // own file: one more input joined into it.
    void refuse_if_input(const InputFile &other) const;
    // Several inputs go into this output: a new file gets the permissions
    // of a new file, not those of one of them.
    void join_inputs() noexcept { joined_ = true; }

    // True when the output is a regular file that this object wrote.
    bool is_regular() const noexcept { return kind_ == Kind::Temporary; }
    std::uint64_t written() const noexcept { return written_; }

private:
    enum class Kind { Stdout, Special, Temporary };
    void refuse_if_input(const InputFile &source, const struct stat &target) const;
    void open_temporary();
    std::string temporary_name() const;
    void guard_named();
    std::string remove_named() noexcept;
    void finish(bool durable);
    void sync_folder();
    void copy_metadata() noexcept;

    std::string path_;
    std::string name_;
    std::string temp_;  // the named temporary file, if there is one
    Kind kind_ = Kind::Stdout;
    int fd_ = -1;
    bool force_ = false;
    bool open_ = false;
    bool joined_ = false;
    const InputFile &source_;
    std::uint64_t written_ = 0;
};

// Permission bits of an ordinary new file (0666 less the umask).
mode_t default_file_mode();

}  // namespace vorn_cli
