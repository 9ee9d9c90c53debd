/*
 * Carries the bytes of one file from open() through write() to commit(), with a temporary file
 * standing in until the final rename. m_fd and m_tempPath tell what still has to be cleaned up,
 * and discard() works from these two alone, so it can run at any point and more than once. A
 * failed step goes through fail(), which blocks later writes and makes commit() give up.
 */
#include "datalayer/SafeFileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

namespace {

// The process's umask without changing it (umask() itself would race other threads).
mode_t currentUmask() {
    // The line reads like "Umask:", a tab and "0022": strtoul skips the tab and reads octal,
    // giving 022, so open() sets 0666 & ~022 = 0644.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    return 022;
}

// "/tmp/a.tif" gives "/tmp", "/a.tif" gives "/", and a bare "a.tif" gives "." for the current
// folder.
std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

SafeFileWriter::~SafeFileWriter() {
    discard();
}

bool SafeFileWriter::fail(const std::string& what, int err) {
    m_failed = true;
    // The first reason is kept: a later failure is mostly a consequence of it. An err of 0 adds no
    // system text.
    if (m_error.empty()) m_error = what + (err ? std::string(": ") + std::strerror(err) : "");
    return false;
}

bool SafeFileWriter::open(const std::string& target) {
    discard();
    m_error.clear();
    m_failed = false;
    m_written = 0;
    m_target = target;
    if (target.empty() || target.back() == '/') return fail("No file name", 0);
    // The same folder means the same file system, which rename() needs to replace the target in
    // one step. For "/tmp/a.tif" the pattern is "/tmp/.a.tif.XXXXXX".
    std::string pattern = folderOf(target) + "/." + baseOf(target) + ".XXXXXX";
    // mkostemp() writes the chosen name over the X characters, so it needs a writable,
    // null-terminated buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return fail("Cannot create a file in " + folderOf(target), errno);
    m_fd = fd;
    m_tempPath = name.data();
    // mkstemp creates the file private; a saved file gets the permissions of any new file.
    if (::fchmod(m_fd, 0666 & ~currentUmask()) != 0) return fail("Cannot set permissions", errno);
    return true;
}

bool SafeFileWriter::write(const void* data, std::size_t size) {
    if (m_fd < 0 || m_failed) return fail("File not open", 0);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        // write() may take fewer bytes than asked; the loop goes on with the rest.
        const ssize_t n = ::write(m_fd, bytes, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("Write failed", errno);
        }
        // Without this check a write that takes nothing would repeat forever.
        if (n == 0) return fail("Write failed", ENOSPC);
        bytes += n;
        size -= static_cast<std::size_t>(n);
        m_written += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool SafeFileWriter::commit(std::int64_t expectedSize) {
    if (m_fd < 0) return fail("File not open", 0);
    if (m_failed) {
        discard();
        return false;
    }
    bool ok = true;
    if (::fsync(m_fd) != 0) ok = fail("Flushing to disk failed", errno);
    struct stat st {};
    if (ok && ::fstat(m_fd, &st) != 0) ok = fail("Cannot read the file size", errno);
    const std::int64_t expected =
        expectedSize >= 0 ? expectedSize : static_cast<std::int64_t>(m_written);
    if (ok && st.st_size != expected)
        ok = fail("The file holds " + std::to_string(st.st_size) + " bytes instead of " +
                      std::to_string(expected),
                  0);
    const int fd = m_fd;
    // Cleared before close(), so that discard() cannot close the same number again after another
    // thread has been given it.
    m_fd = -1;
    if (::close(fd) != 0 && ok) ok = fail("Closing failed", errno);
    if (ok && ::rename(m_tempPath.c_str(), m_target.c_str()) != 0)
        ok = fail("Cannot rename the file to its name", errno);
    if (!ok) {
        discard();
        return false;
    }
    m_tempPath.clear();
    return true;
}

void SafeFileWriter::discard() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_tempPath.empty()) {
        ::unlink(m_tempPath.c_str());
        m_tempPath.clear();
    }
}

bool SafeFileWriter::writeFile(const std::string& target, const void* data, std::size_t size,
                               std::string& error) {
    SafeFileWriter writer;
    const bool ok = writer.open(target) && writer.write(data, size) && writer.commit();
    error = writer.error();
    return ok;
}
