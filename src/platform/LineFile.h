// SPDX-License-Identifier: Apache-2.0
// Line files: shows, patches and event lists.
//
// On disk: one value per line, CR LF line ends, the 8-bit Windows code page
// 1252 (platform/CodePage.h). In memory: UTF-8. A reader takes the whole file
// in one buffered pass and hands out lines, converting only the lines that
// hold bytes above 127 (names, mostly: numbers are read straight from the
// file's bytes); a writer builds the bytes in memory and saves them
// atomically (platform/AtomicSave.h), so a failed save never destroys the
// previous file.
//
// Only regular files are read (platform/RegularFile.h): a named pipe, a
// device, a socket or a folder is refused at once, so an odd name never
// blocks the desk.
//
// A line that code page 1252 cannot hold is refused with a FileError that
// names the line and its text; the file on disk is not touched.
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
#include <string>
#include <string_view>
#include <utility>

#include "platform/FileError.h"

namespace tolmara {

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

}  // namespace tolmara
