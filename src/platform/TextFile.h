// Line files: shows, patches and event lists.
//
// On disk: one value per line, CR LF line ends, the 8-bit Windows code page
// 1252. In memory: UTF-8. A reader takes the whole file in one buffered pass
// and hands out lines; a writer builds the bytes in memory and saves them
// atomically (temporary file in the same folder, fsync, rename), so a failed
// save never destroys the previous file.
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
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tolmara {

// A failed file operation. what() is the description the message box shows.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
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
// 3 MB); a larger one, or an endless device, is refused, not read.
inline constexpr size_t kMaxLineFileBytes = size_t{64} << 20;

// Reads a whole line file once, then hands out its lines in order.
class TextFileReader {
public:
    // Throws FileError (path and the system's reason) when the file cannot be read.
    static TextFileReader openFile(const std::string& path);
    // A file's bytes already in memory; name is used in error descriptions.
    static TextFileReader fromBytes(std::string_view bytes, std::string name = "the file");

    const std::string& name() const { return name_; }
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
    TextFileReader(std::string text, std::string name) : text_(std::move(text)), name_(std::move(name)) {}
    long long nextWhole(long long min, long long max, const char* width);
    // Moves past the line end at p (CR, CR LF or the end of the text).
    void endLine(const char* p);

    std::string text_;  // UTF-8
    std::string name_;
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
// to disk and renamed over the old file. On failure the old file is left as
// it was, no temporary file remains and FileError describes the cause.
void saveFileAtomically(const std::string& path, std::string_view bytes);

}  // namespace tolmara
