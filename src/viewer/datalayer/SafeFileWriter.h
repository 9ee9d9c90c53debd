#pragma once
// Writes one file so that the target name holds either the complete new file or what it held
// before: the bytes go to a temporary file in the target's folder, every write, the flush to
// disk, the final size and the close are checked, and only then is the file renamed over the
// target. Anything that fails removes the temporary file; so does the destructor of a writer
// that was never committed. No Qt.
#include <cstddef>
#include <cstdint>
#include <string>

class SafeFileWriter {
public:
    SafeFileWriter() = default;
    ~SafeFileWriter();
    SafeFileWriter(const SafeFileWriter&) = delete;
    SafeFileWriter& operator=(const SafeFileWriter&) = delete;

    // Creates the temporary file beside `target`; false with error() set when it cannot.
    [[nodiscard]] bool open(const std::string& target);
    // Appends bytes; false (and the writer failed for good) on any short or failed write.
    [[nodiscard]] bool write(const void* data, std::size_t size);
    // For a library that writes the temporary file by name: its path while open.
    [[nodiscard]] const std::string& temporaryPath() const { return m_tempPath; }
    // Flushes, checks that the file holds `expectedSize` bytes (the bytes written through
    // write() when -1), closes and renames it to the target. False with error() set on any
    // failure; the temporary file is then gone and the target untouched.
    [[nodiscard]] bool commit(std::int64_t expectedSize = -1);
    // Removes the temporary file (nothing when committed or never opened).
    void discard();

    [[nodiscard]] const std::string& error() const { return m_error; }
    [[nodiscard]] std::uint64_t written() const { return m_written; }

    // Writes `size` bytes as the whole file `target`, by the rules above.
    [[nodiscard]] static bool writeFile(const std::string& target, const void* data,
                                        std::size_t size, std::string& error);

private:
    bool fail(const std::string& what, int err);

    int m_fd = -1;
    std::string m_target;
    std::string m_tempPath;
    std::string m_error;
    std::uint64_t m_written = 0;
    bool m_failed = false;
};
