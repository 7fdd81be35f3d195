// SPDX-License-Identifier: Apache-2.0
#include "platform/LineFile.h"

#include <charconv>
#include <climits>

#include "platform/AtomicSave.h"
#include "platform/CodePage.h"
#include "platform/NumberText.h"
#include "platform/RegularFile.h"

namespace tolmara {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The result is a view into s, so it lives no longer than the caller's bytes. A line of nothing
// but blanks and tabs gives an empty view.
std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Takes an unsigned char because a signed one would make bytes from 0x80 up negative, and every
// accented letter would then count as a control character.
bool isControl(unsigned char c) { return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F; }

// A line quoted for a message: at most 40 bytes, control characters written
// as \xNN so that nothing cuts or garbles the message.
std::string quoted(std::string_view s) {
    // Counts bytes of the source: an escaped byte takes four characters in the message but only
    // one of the 40.
    constexpr size_t kShown = 40;
    std::string q = "\"";
    std::string_view shown = s.substr(0, kShown);
    for (char c : shown) {
        const auto b = static_cast<unsigned char>(c);
        // isControl lets a line feed through as text, so it is named here as well; unescaped it
        // would break the message in two.
        if (isControl(b) || c == '\n') {
            static constexpr char kHex[] = "0123456789ABCDEF";
            q += "\\x";
            q += kHex[b >> 4];
            q += kHex[b & 15];
        } else {
            q += c;
        }
    }
    if (s.size() > kShown) q += "...";
    q += '"';
    return q;
}

}  // namespace

// signedText supplies the leading blank or the minus sign; only the trailing blank is added here.
// TextFileWriter::number must give the same text.
std::string numberLine(long long v) { return signedText(v) + " "; }

const char* booleanLine(bool v) { return v ? "True" : "False"; }

// The shape is checked by hand before valueOf sees the text, so that only sign, digits and one
// point get that far.
std::optional<double> numberOfLine(std::string_view line) {
    std::string_view s = trimBlanks(line);
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    // Digits on either side of the point count, so "5." and ".5" are numbers while "-" and "." are
    // not. Anything left over refuses the line: "1e5" stops at the e with i = 1.
    if (digits == 0 || i != s.size()) return std::nullopt;
    return valueOf(s);
}

std::optional<bool> booleanOfLine(std::string_view line) {
    std::string_view s = trimBlanks(line);
    auto equalsIgnoringCase = [&](std::string_view word) {
        if (s.size() != word.size()) return false;
        for (size_t i = 0; i < s.size(); ++i) {
            char c = s[i];
            // Only the line's letters are lowered, so word must be given in lower case.
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != word[i]) return false;
        }
        return true;
    };
    if (equalsIgnoringCase("true")) return true;
    if (equalsIgnoringCase("false")) return false;
    // Compared before any rounding, so "0.5" is true although nextInt16 would read it as 0.
    if (auto v = numberOfLine(s)) return *v != 0;
    return std::nullopt;
}

// ---- reading ----

bool holdsBinaryData(std::string_view text) {
    for (char c : text) {
        if (isControl(static_cast<unsigned char>(c))) return true;
    }
    return false;
}

std::string binaryDataMessage(const std::string& name, const std::string& kind) {
    return name + " is not " + kind + ": it holds binary data.";
}

TextFileReader::TextFileReader(std::string owned, std::string_view borrowed, bool borrowing, std::string name)
    : owned_(std::move(owned)), borrowing_(borrowing), text_(borrowing ? borrowed : std::string_view(owned_)),
      name_(std::move(name)) {}

TextFileReader::TextFileReader(TextFileReader&& other) noexcept
    : owned_(std::move(other.owned_)),
      borrowing_(other.borrowing_),
      // A short string moves by copy: the view is taken afresh.
      text_(borrowing_ ? other.text_ : std::string_view(owned_)),
      converted_(std::move(other.converted_)),
      name_(std::move(other.name_)),
      kind_(std::move(other.kind_)),
      pos_(other.pos_),
      line_(other.line_) {}

TextFileReader TextFileReader::openFile(const std::string& path) {
    return TextFileReader(readRegularFile(path, kMaxLineFileBytes), {}, false, path);
}

TextFileReader TextFileReader::fromBytes(std::string_view bytes, std::string name) {
    return TextFileReader(std::string(bytes), {}, false, std::move(name));
}

TextFileReader TextFileReader::overBytes(std::string_view bytes, std::string name) {
    return TextFileReader({}, bytes, true, std::move(name));
}

bool TextFileReader::startsWithBinaryData() const {
    return holdsBinaryData(text_.substr(0, 4096));
}

std::string TextFileReader::binaryRefusal() const {
    if (kind_.empty() || !startsWithBinaryData()) return {};
    return binaryDataMessage(name_, kind_);
}

std::optional<std::string_view> TextFileReader::tryNext() {
    // A line end at the very end of the file opens no further line: "a" CR LF gives one line, and
    // an empty file gives none.
    if (atEnd()) return std::nullopt;
    // Lines are short: a plain loop beats a call to memchr.
    const char* start = text_.data() + pos_;
    const char* end = text_.data() + text_.size();
    const char* p = start;
    // Gathers the bits of all bytes of the line, so a single test after the loop tells whether any
    // byte was above 127.
    unsigned char bits = 0;
    while (p != end && *p != '\r') bits |= static_cast<unsigned char>(*p++);
    size_t len = static_cast<size_t>(p - start);
    // Moves on before the line is handed out, so that lineNumber() and fail() speak of this line.
    endLine(p);
    const std::string_view bytes(start, len);
    if (!(bits & 0x80)) return bytes;  // ASCII reads as it is
    converted_.push_back(cp1252ToUtf8(bytes));
    return std::string_view(converted_.back());
}

// p must stand on a CR or at the end of the text. A lone CR ends a line too, but a lone LF does
// not. With "7" CR LF "8", p at offset 1 moves pos_ to 3.
void TextFileReader::endLine(const char* p) {
    const char* end = text_.data() + text_.size();
    if (p != end) {
        ++p;  // CR
        if (p != end && *p == '\n') ++p;
    }
    pos_ = static_cast<size_t>(p - text_.data());
    ++line_;
}

std::string_view TextFileReader::next() {
    if (auto l = tryNext()) return *l;
    throw FileError(name_ + " ends after line " + std::to_string(line_) + "; line " + std::to_string(line_ + 1) +
                    " was expected.");
}

void TextFileReader::skip(long n) {
    // Skipped lines are not converted.
    const char* end = text_.data() + text_.size();
    for (long i = 0; i < n; ++i) {
        if (atEnd()) next();  // throws, naming the missing line
        const char* p = text_.data() + pos_;
        while (p != end && *p != '\r') ++p;
        endLine(p);
    }
}

void TextFileReader::fail(const std::string& what) const {
    throw FileError(name_ + ", line " + std::to_string(line_) + ": " + what);
}


// The fast path moves pos_ only when it succeeds. In every other case the line is still unread,
// and next() below takes it again from its start.
long long TextFileReader::nextWhole(long long min, long long max, const char* width) {
    // Fast path, straight on the text: blanks, an optional sign, at most 18
    // digits, blanks, then the line end.
    const char* p = text_.data() + pos_;
    const char* end = text_.data() + text_.size();
    if (p != end) {
        while (p != end && (*p == ' ' || *p == '\t')) ++p;
        bool negative = false;
        if (p != end && (*p == '-' || *p == '+')) negative = *p++ == '-';
        const char* firstDigit = p;
        // Eighteen digits stay below 10^18, so v cannot overflow. A nineteenth digit is left at p,
        // fails the line end test and sends the line to the slow path.
        const char* digitsEnd = end - p > 18 ? p + 18 : end;
        long long v = 0;
        unsigned digit;
        // The subtraction is unsigned: characters below '0' wrap to huge values, so one comparison
        // refuses both sides of the digit range.
        while (p != digitsEnd && (digit = static_cast<unsigned char>(*p) - unsigned{'0'}) < 10) {
            v = v * 10 + digit;
            ++p;
        }
        bool digits = p != firstDigit;
        while (p != end && (*p == ' ' || *p == '\t')) ++p;
        if (digits && (p == end || *p == '\r')) {
            if (negative) v = -v;
            if (v >= min && v <= max) {
                endLine(p);
                return v;
            }
        }
    }
    // Fractions, long digit strings, values out of range and anything else.
    std::string_view l = next();
    std::optional<double> d = numberOfLine(l);
    if (!d) failOnLine(l, " is not a number.");
    long long v = roundHalfEven(*d);
    // Values near or beyond the limits of long long are pinned to them, so the range check below
    // works on a defined value.
    if (*d > 9.2e18 || *d < -9.2e18) v = *d > 0 ? LLONG_MAX : LLONG_MIN;
    // The check follows the rounding: for nextByte "254.5" becomes 254 and fits, while "255.5"
    // becomes 256 and is refused.
    if (v < min || v > max)
        fail(std::string(trimBlanks(l)) + " does not fit in " + width + " (" + std::to_string(min) + " to " +
             std::to_string(max) + ").");
    return v;
}

// Call it only after the line has been read, since the message takes its number from line_.
// Without a kind, even binary data is reported as a quoted line.
void TextFileReader::failOnLine(std::string_view line, const char* what) const {
    if (!kind_.empty() && holdsBinaryData(line))
        throw FileError(name_ + " is not " + kind_ + ": it holds binary data (line " + std::to_string(line_) + ").");
    fail(quoted(line) + what);
}

std::int16_t TextFileReader::nextInt16() {
    // The cast loses nothing, because nextWhole has already refused values outside these limits.
    return static_cast<std::int16_t>(nextWhole(INT16_MIN, INT16_MAX, "a 16-bit number"));
}

std::int32_t TextFileReader::nextInt32() {
    return static_cast<std::int32_t>(nextWhole(INT32_MIN, INT32_MAX, "a 32-bit number"));
}

std::uint8_t TextFileReader::nextByte() { return static_cast<std::uint8_t>(nextWhole(0, 255, "a byte")); }

bool TextFileReader::nextBoolean() {
    std::string_view l = next();
    std::optional<bool> b = booleanOfLine(l);
    if (!b) failOnLine(l, " is neither True nor False nor a number.");
    return *b;
}

// ---- writing ----

void TextFileWriter::line(std::string_view text) {
    // Converted before anything is appended, so a refused line leaves bytes_ and lines_ as they
    // were.
    std::optional<std::string> bytes = utf8ToCp1252(text);
    if (!bytes)
        throw FileError("Line " + std::to_string(lines_ + 1) + ", " + quoted(text) +
                        ", holds a character that code page 1252 cannot store; nothing was saved.");
    bytes_ += *bytes;
    bytes_ += "\r\n";
    ++lines_;
}

void TextFileWriter::number(long long v) {
    // The same text as numberLine, without a temporary string: a show has
    // a quarter of a million of them.
    char buf[32];
    char* p = buf;
    if (v >= 0) *p++ = ' ';
    // to_chars writes no closing zero, so the length comes from p. The longest numbers take 23
    // bytes with blanks and line end, well inside buf; 140 takes 7.
    p = std::to_chars(p, buf + sizeof buf, v).ptr;
    *p++ = ' ';
    *p++ = '\r';
    *p++ = '\n';
    bytes_.append(buf, static_cast<size_t>(p - buf));
    ++lines_;
}

void TextFileWriter::boolean(bool v) {
    bytes_ += booleanLine(v);
    bytes_ += "\r\n";
    ++lines_;
}

void TextFileWriter::reserve(size_t bytes) { bytes_.reserve(bytes); }

void TextFileWriter::save(const std::string& path) const { saveFileAtomically(path, bytes_); }

}  // namespace tolmara
