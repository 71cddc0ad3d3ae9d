#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "BrevantaDoc.h"

namespace brevanta {

// Paths are the operating system's own strings. On Linux a file name is any bytes but NUL
// and '/', whatever the locale: nothing here converts a path as text, so the file named is
// exactly the file used.

// A failed open or save as the user sees it: "Cannot open "path": reason."
FileResult OpenFailure(const std::string& path, const std::string& reason);
FileResult SaveFailure(const std::string& path, const std::string& reason);

// Whether both paths name the same existing file (the same device and inode), whatever
// the names: a hard link, a symbolic link or another spelling of the path.
bool IsSameFile(const std::string& first, const std::string& second);

// Whether writing to output would write over kept: the same existing file by any name, or,
// while either is missing, the same path once both are made absolute and normal (a pattern
// that is not on disk yet is still not to be written over by an export).
bool WouldWriteOver(const std::string& output, const std::string& kept);

// Opens a file that an output writes as it goes (the recorder's log, the file audio driver's
// sound) for writing, without emptying it and without waiting on it. Only a regular file or a
// name not yet taken is opened; a named pipe, a device, a folder or a socket is refused, and
// so is the file kept (empty: none). Returns the descriptor, or -1 with why as the end of a
// sentence ("it is a named pipe (FIFO), not a file", "Permission denied"). created: whether
// the call made the file.
int OpenOutputFile(const std::string& path, const std::string& kept, std::string& why,
                   bool* created = nullptr);

// Reads a whole regular file. Anything else (a folder, a device, a named pipe, a socket) is
// refused without waiting on it, and so is a file larger than maxSize bytes.
FileResult ReadWholeFile(const std::string& path, std::size_t maxSize, std::string& content);

// The steps that put a temporary file's bytes on disk, each returning 0 or an errno value.
// A test puts in its own to make one of them fail.
class SaveSteps {
  public:
    virtual ~SaveSteps() = default;
    // Writes some of the bytes and says how many went.
    virtual int Write(int fd, const char* data, std::size_t size, std::size_t& written);
    virtual int Sync(int fd);
    // Closes the descriptor whatever it returns.
    virtual int Close(int fd);
    // Whether to try a temporary file without a name first, where the file system has them.
    virtual bool UnnamedTemporary() const { return true; }
};

// Saves the bytes exactly as given (no line-end translation): writes them to a temporary
// file in the target's folder, flushes it to disk and renames it over the target, keeping
// the replaced file's permissions, and its owner and group where the process may set them.
// The target must be a regular file (a symbolic link to one is followed and the file it
// names replaced) or a name not yet taken; anything else is refused and left alone. On any
// failure the target is untouched, no temporary file is left and the message names the file
// and the reason. steps: null for the system's own.
FileResult WriteFileAtomically(const std::string& path, std::string_view bytes,
                               SaveSteps* steps = nullptr);

// Where a save made piece by piece puts its bytes. After the first failure every call
// returns false and changes nothing.
class SaveStream {
  public:
    virtual ~SaveStream() = default;
    virtual bool Append(std::string_view bytes) = 0;
    // Writes over bytes already appended, from this offset on.
    virtual bool Overwrite(std::uint64_t offset, std::string_view bytes) = 0;
    // Cuts the bytes to this size, or pads them with zero bytes.
    virtual bool Resize(std::uint64_t size) = 0;
    virtual std::uint64_t Size() const = 0;
};

// A SaveStream into memory.
class StringSaveStream : public SaveStream {
  public:
    explicit StringSaveStream(std::string& out) : m_out(out) { m_out.clear(); }
    bool Append(std::string_view bytes) override;
    bool Overwrite(std::uint64_t offset, std::string_view bytes) override;
    bool Resize(std::uint64_t size) override;
    std::uint64_t Size() const override { return m_out.size(); }

  private:
    std::string& m_out;
};

// Makes a save's bytes into the stream; false gives the save up (the maker knows why).
using SaveMaker = std::function<bool(SaveStream& out)>;

// The same as above with the bytes made while they are written, so that a long file never
// has to be in memory at once. When the maker gives up, the target is left as it was and
// the result fails with an empty message.
FileResult WriteFileAtomically(const std::string& path, const SaveMaker& make,
                               SaveSteps* steps = nullptr);

}  // namespace brevanta
