#include "AtomicFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace envpatcher {
namespace {

[[noreturn]] void ThrowErrno(int error, const std::string& what, const std::filesystem::path& file)
{
    throw std::system_error(error, std::generic_category(), what + " \"" + file.string() + "\"");
}

// Closes the descriptor and removes the temporary file unless the rename took it over.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::filesystem::path& target)
        : name_(target.string() + ".XXXXXX")
    {
        fd_ = mkstemp(name_.data());
        if (fd_ < 0)
            ThrowErrno(errno, "cannot create a temporary file beside", target);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
        if (!renamed_)
            ::unlink(name_.c_str());
    }

    int fd() const { return fd_; }
    const std::string& name() const { return name_; }

    // close() reports write-back errors of some file systems, so its result counts.
    int Close()
    {
        const int result = ::close(fd_);
        fd_ = -1;
        return result;
    }
    void MarkRenamed() { renamed_ = true; }

private:
    std::string name_;
    int fd_ = -1;
    bool renamed_ = false;
};

mode_t ModeForNewFile()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

std::optional<std::string> ReadFileIfExists(const std::filesystem::path& file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        ThrowErrno(errno, "cannot read", file);
    }
    std::string content;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            ::close(fd);
            ThrowErrno(error, "cannot read", file);
        }
        content.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return content;
}

void WriteFileAtomically(const std::filesystem::path& file, const std::string& content)
{
    std::filesystem::path target = file;
    std::error_code ec;
    if (std::filesystem::is_symlink(target, ec)) {
        target = std::filesystem::weakly_canonical(target, ec);
        if (ec)
            throw std::system_error(ec, "cannot resolve the link \"" + file.string() + "\"");
    }

    mode_t mode = ModeForNewFile();
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0)
        mode = existing.st_mode & 07777;
    else if (errno != ENOENT)
        ThrowErrno(errno, "cannot inspect", target);

    TemporaryFile temporary(target);
    const char* data = content.data();
    size_t left = content.size();
    while (left > 0) {
        const ssize_t n = ::write(temporary.fd(), data, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ThrowErrno(errno, "cannot write", temporary.name());
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    if (::fchmod(temporary.fd(), mode) != 0)
        ThrowErrno(errno, "cannot set the permissions of", temporary.name());
    if (::fsync(temporary.fd()) != 0)
        ThrowErrno(errno, "cannot flush", temporary.name());
    if (temporary.Close() != 0)
        ThrowErrno(errno, "cannot write", temporary.name());
    if (::rename(temporary.name().c_str(), target.c_str()) != 0)
        ThrowErrno(errno, "cannot replace", target);
    temporary.MarkRenamed();

    // The rename itself survives a crash only once the directory is on disk too; the new
    // content is in place already, so a refusal here is not worth failing the run for.
    const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

}  // namespace envpatcher
