// Line files: shows, patches and event lists.
//
// On disk: one value per line, CR LF line ends, the 8-bit Windows code page
// 1252. In memory: UTF-8. A reader takes the whole file in one buffered pass
// and hands out lines, converting only the lines that hold bytes above 127
// (names, mostly: numbers are read straight from the file's bytes); a writer builds the bytes in memory and saves them
// atomically (temporary file in the same folder, fsync, rename), so a failed
// save never destroys the previous file.
//
// Only regular files are read or replaced: a named pipe, a device, a socket
// or a folder is refused at once, so an odd name never blocks the desk.
//
// Code page rules:
// - Reading: every byte maps to a character. The five bytes that 1252 leaves
//   undefined (81, 8D, 8F, 90, 9D) become the control characters U+0081 ...
//   U+009D, so any file reads and writes back byte for byte.
// - Writing: a character that 1252 cannot hold (or text that is not valid
//   UTF-8) is refused with a FileError that names the line and its text; the
//   file on disk is not touched. Nothing is replaced silently.
//
// Number rules on a line: a number is optional blanks, an optional sign,
// digits with an optional fraction, optional blanks. Fractions round to the
// nearest whole number, halves to the even neighbour. Written numbers have
// one leading blank when not negative and one trailing blank (" 140 ", "-3 ").
// Booleans are written "True"/"False" and read in any letter case or as a
// number (0 false, anything else true).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tolmara {

// A failed file operation. what() is the description the message box shows.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    FileError(const std::string& what, int systemError) : std::runtime_error(what), systemError_(systemError) {}
    // The system's error number behind the failure; 0 when the desk itself
    // refused the file (not a regular file, binary data, read-only ...).
    int systemError() const { return systemError_; }

private:
    int systemError_ = 0;
};

// Code page 1252 bytes to UTF-8 (never fails).
std::string cp1252ToUtf8(std::string_view bytes);
// UTF-8 to code page 1252 bytes; nothing when a character cannot be held.
std::optional<std::string> utf8ToCp1252(std::string_view text);

// " 140 " for 140, "-3 " for -3.
std::string numberLine(long long v);
// "True" / "False".
const char* booleanLine(bool v);
// The value of a line that holds a number (blanks around it ignored), or
// nothing when the line is not a number.
std::optional<double> numberOfLine(std::string_view line);
// A boolean line: "true"/"false" in any case, or a number (0 = false).
std::optional<bool> booleanOfLine(std::string_view line);

// The largest file a reader takes (a V4 show with 32767 events is under
// 3 MB); a larger one is refused, not read.
inline constexpr size_t kMaxLineFileBytes = size_t{64} << 20;

// The whole of a regular file, read without ever blocking: a named pipe, a
// device, a socket or a folder is refused before anything is read, with
// "<path> is not a regular file: it is <what>; nothing was read from it."
// Throws FileError (with the system's error number where there is one) when
// the file cannot be read or holds more than maxBytes.
std::string readRegularFile(const std::string& path, size_t maxBytes);

// True when text holds control characters no line of a text file holds (a
// zero byte and the like; tabs and line ends are text).
bool holdsBinaryData(std::string_view text);
// "<name> is not <kind>: it holds binary data." kind is e.g. "a show file".
std::string binaryDataMessage(const std::string& name, const std::string& kind);

// Reads a whole line file once, then hands out its lines in order.
class TextFileReader {
public:
    // Throws FileError (path and the system's reason) when the file cannot be read.
    static TextFileReader openFile(const std::string& path);
    // A file's bytes already in memory, copied; name is used in error descriptions.
    static TextFileReader fromBytes(std::string_view bytes, std::string name = "the file");
    // The same without a copy: bytes must outlive the reader.
    static TextFileReader overBytes(std::string_view bytes, std::string name = "the file");

    TextFileReader(TextFileReader&& other) noexcept;
    TextFileReader& operator=(TextFileReader&&) = delete;
    TextFileReader(const TextFileReader&) = delete;
    TextFileReader& operator=(const TextFileReader&) = delete;

    const std::string& name() const { return name_; }
    // What the file should be, e.g. "a show file": a line of binary data is
    // then reported as "<name> is not a show file: it holds binary data".
    void setKind(std::string kind) { kind_ = std::move(kind); }
    // True when the start of the file (its first 4 KB) holds binary data.
    bool startsWithBinaryData() const;
    // "<name> is not <kind>: it holds binary data." when it does (and a
    // kind is set); empty otherwise.
    std::string binaryRefusal() const;
    // True when every line has been read.
    bool atEnd() const { return pos_ >= text_.size(); }
    // Number of the line last read, 1 for the first line; 0 before any.
    long lineNumber() const { return line_; }

    // The next line without its line end, or nothing at the end of the file.
    // The view stays valid as long as the reader lives.
    std::optional<std::string_view> tryNext();
    // The next line; throws FileError when the file has ended.
    std::string_view next();
    // Skips n lines; throws FileError when the file ends first.
    void skip(long n);

    // The next line as a number of the given width; throws FileError when the
    // file has ended, the line is not a number or the value does not fit.
    std::int16_t nextInt16();
    std::int32_t nextInt32();
    std::uint8_t nextByte();
    bool nextBoolean();

    // A description "<name>, line <n>: <what>" for errors at the last line read.
    [[noreturn]] void fail(const std::string& what) const;

private:
    TextFileReader(std::string owned, std::string_view borrowed, bool borrowing, std::string name);
    long long nextWhole(long long min, long long max, const char* width);
    // fail() for a line that does not read: quoted, or binary data named as such.
    [[noreturn]] void failOnLine(std::string_view line, const char* what) const;
    // Moves past the line end at p (CR, CR LF or the end of the text).
    void endLine(const char* p);

    std::string owned_;      // the file's bytes, when the reader holds them
    bool borrowing_ = false;  // else the caller's bytes
    std::string_view text_;  // the bytes (code page 1252): owned_ or the caller's
    // Lines converted to UTF-8; a deque, so the views handed out stay valid.
    std::deque<std::string> converted_;
    std::string name_;
    std::string kind_;
    size_t pos_ = 0;
    long line_ = 0;
};

// Builds a line file in memory, then saves it.
class TextFileWriter {
public:
    // A text line, exactly as it is. Throws FileError when the text holds a
    // character that code page 1252 cannot store.
    void line(std::string_view text);
    void number(long long v);
    void boolean(bool v);

    // Room for a file of about this many bytes.
    void reserve(size_t bytes);
    long lineCount() const { return lines_; }
    // The file's bytes so far.
    const std::string& bytes() const { return bytes_; }
    // Saves atomically over path; throws FileError on failure, old file intact.
    void save(const std::string& path) const;

private:
    std::string bytes_;
    long lines_ = 0;
};

// Writes bytes to path through a temporary file in the same folder, flushed
// to disk and renamed over the old file. The old file is either left whole or
// wholly replaced, never half written.
// - The temporary file is anonymous (Linux O_TMPFILE) until it is complete,
//   so a save that is killed leaves nothing behind. Where the file system
//   has no anonymous files it is ".<name>.tolmara-save-<pid>"; the next save
//   of the same file removes such leftovers of processes that are gone.
// - A replaced file keeps its permission bits (and, where allowed, its
//   owner); a new one gets 0666 less the umask.
// - A file that may not be written is refused, and so is one with no write
//   bit at all, also for root, whom the system would let write anything.
// - Through a symbolic link the file it points to is replaced.
// - Something that is not a regular file (a device, a pipe) is never
//   replaced.
// On failure the old file is left as it was, no temporary file remains and
// FileError describes the cause.
void saveFileAtomically(const std::string& path, std::string_view bytes);

// The folder part of a path: "." for a bare name, "/" for a file in the root.
std::string folderOf(const std::string& path);

// For tests: force the named temporary file, and run a step between writing
// the temporary file and putting it in place (a crash can be simulated there).
struct SaveTestHooks {
    bool noAnonymousTemporary = false;
    void (*beforePublish)() = nullptr;
};
SaveTestHooks& saveTestHooks();

}  // namespace tolmara
