#pragma once
// Stand-in for the Win32 file calls the log facility makes (CreateFile for
// writing with OPEN_ALWAYS, SetEndOfFile or a seek to its end, WriteFile,
// CloseHandle) on a plain file.
//
// Differences from Windows, on purpose: the file is opened without following
// a symbolic link and only when it is a regular file (a FIFO would block the
// writer for ever); the descriptor is close-on-exec and really closed by
// Close, so no later socket or port inherits its number.
#include <cstddef>

namespace plat
{

class RegularFile
{
public:
    RegularFile() = default;
    ~RegularFile() { Close(); }
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    // Opens name for writing, creating it when missing. append keeps the
    // contents and writes at the end; otherwise the file is emptied (when
    // that fails, old lines beat no lines: it is kept and appended to).
    // An open file is closed first. False (errno set) when it cannot be had.
    bool Open(const char* name, bool append);
    bool IsOpen() const { return m_fd >= 0; }
    // Writes every byte, retrying interrupted and short writes.
    bool Write(const char* text, size_t length);
    void Close();

private:
    int m_fd = -1;
};

} // namespace plat
