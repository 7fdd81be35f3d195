#include "platform/TextFile.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/NumberText.h"

namespace tolmara {

namespace {

// One conversion descriptor per direction, opened once per thread.
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    iconv_t get() {
        if (cd_ == reinterpret_cast<iconv_t>(-1)) throw FileError("The system cannot convert code page 1252 text");
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
        return cd_;
    }

private:
    iconv_t cd_;
};

Converter& decoder() {
    thread_local Converter c("UTF-8", "CP1252");
    return c;
}

Converter& encoder() {
    thread_local Converter c("CP1252", "UTF-8");
    return c;
}

// Index of the first byte at or after from with its high bit set, or size.
size_t nextHighByte(std::string_view s, size_t from) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
    size_t n = s.size();
    size_t i = from;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (w & 0x8080808080808080ULL) break;
    }
    while (i < n && !(p[i] & 0x80)) ++i;
    return i;
}

bool isAscii(std::string_view s) { return nextHighByte(s, 0) == s.size(); }

// The bytes code page 1252 leaves undefined; they travel as U+0081 ... U+009D.
bool isUndefinedIn1252(unsigned char b) { return b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D; }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

std::string quoted(std::string_view s) {
    constexpr size_t kShown = 40;
    std::string q = "\"";
    q += s.size() > kShown ? std::string(s.substr(0, kShown)) + "..." : std::string(s);
    q += '"';
    return q;
}

std::string systemReason(int err) { return std::strerror(err); }

}  // namespace

std::string cp1252ToUtf8(std::string_view bytes) {
    if (isAscii(bytes)) return std::string(bytes);
    // ASCII is copied as it is; each run of high bytes goes through iconv.
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    iconv_t cd = decoder().get();
    char converted[256 * 3];
    size_t i = 0, n = bytes.size();
    while (i < n) {
        size_t start = i;
        i = nextHighByte(bytes, i);
        out.append(bytes.data() + start, i - start);
        start = i;
        while (i < n && (static_cast<unsigned char>(bytes[i]) & 0x80) && i - start < 256) ++i;
        char* in = const_cast<char*>(bytes.data() + start);
        size_t inLeft = i - start;
        while (inLeft > 0) {
            char* o = converted;
            size_t outLeft = sizeof converted;
            bool stopped = iconv(cd, &in, &inLeft, &o, &outLeft) == static_cast<size_t>(-1);
            out.append(converted, static_cast<size_t>(o - converted));
            if (stopped) {
                // Only an undefined byte can stop a single-byte decoder.
                out += static_cast<char>(0xC2);
                out += *in++;
                --inLeft;
            }
        }
    }
    return out;
}

std::optional<std::string> utf8ToCp1252(std::string_view text) {
    if (isAscii(text)) return std::string(text);
    std::string out(text.size(), '\0');
    iconv_t cd = encoder().get();
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* o = out.data();
    size_t outLeft = out.size();
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &o, &outLeft) != static_cast<size_t>(-1)) break;
        if (errno != EILSEQ || inLeft < 2) return std::nullopt;
        unsigned char lead = static_cast<unsigned char>(in[0]);
        unsigned char b = static_cast<unsigned char>(in[1]);
        if (lead != 0xC2 || !isUndefinedIn1252(b)) return std::nullopt;
        *o++ = static_cast<char>(b);
        --outLeft;
        in += 2;
        inLeft -= 2;
    }
    out.resize(out.size() - outLeft);
    return out;
}

std::string numberLine(long long v) { return signedText(v) + " "; }

const char* booleanLine(bool v) { return v ? "True" : "False"; }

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
    if (digits == 0 || i != s.size()) return std::nullopt;
    return valueOf(s);
}

std::optional<bool> booleanOfLine(std::string_view line) {
    std::string_view s = trimBlanks(line);
    auto equalsIgnoringCase = [&](std::string_view word) {
        if (s.size() != word.size()) return false;
        for (size_t i = 0; i < s.size(); ++i) {
            char c = s[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != word[i]) return false;
        }
        return true;
    };
    if (equalsIgnoringCase("true")) return true;
    if (equalsIgnoringCase("false")) return false;
    if (auto v = numberOfLine(s)) return *v != 0;
    return std::nullopt;
}

// ---- reading ----

TextFileReader TextFileReader::openFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw FileError("Cannot open \"" + path + "\": " + systemReason(errno));
    // Read straight into the buffer; a file that grows meanwhile still reads whole.
    std::string bytes;
    struct stat st {};
    size_t expected = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
    expected = std::min(expected, kMaxLineFileBytes);
    bytes.resize(expected + 1);
    size_t have = 0;
    for (;;) {
        if (have == bytes.size()) bytes.resize(bytes.size() * 2 + 4096);
        ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            throw FileError("Cannot read \"" + path + "\": " + systemReason(err));
        }
        have += static_cast<size_t>(n);
        if (have > kMaxLineFileBytes) {
            ::close(fd);
            throw FileError("Cannot read \"" + path + "\": it is larger than " +
                            std::to_string(kMaxLineFileBytes >> 20) + " MB, too large for a show, patch or events file.");
        }
    }
    bytes.resize(have);
    ::close(fd);
    if (isAscii(bytes)) return TextFileReader(std::move(bytes), path);
    return TextFileReader(cp1252ToUtf8(bytes), path);
}

TextFileReader TextFileReader::fromBytes(std::string_view bytes, std::string name) {
    return TextFileReader(cp1252ToUtf8(bytes), std::move(name));
}

std::optional<std::string_view> TextFileReader::tryNext() {
    if (atEnd()) return std::nullopt;
    // Lines are short: a plain loop beats a call to memchr.
    const char* start = text_.data() + pos_;
    const char* end = text_.data() + text_.size();
    const char* p = start;
    while (p != end && *p != '\r') ++p;
    size_t len = static_cast<size_t>(p - start);
    endLine(p);
    return std::string_view(start, len);
}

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
    for (long i = 0; i < n; ++i) next();
}

void TextFileReader::fail(const std::string& what) const {
    throw FileError(name_ + ", line " + std::to_string(line_) + ": " + what);
}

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
        long long v = 0;
        while (p != end && *p >= '0' && *p <= '9' && p - firstDigit < 18) v = v * 10 + (*p++ - '0');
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
    if (!d) fail(quoted(l) + " is not a number.");
    long long v = roundHalfEven(*d);
    if (*d > 9.2e18 || *d < -9.2e18) v = *d > 0 ? LLONG_MAX : LLONG_MIN;
    if (v < min || v > max)
        fail(std::string(trimBlanks(l)) + " does not fit in " + width + " (" + std::to_string(min) + " to " +
             std::to_string(max) + ").");
    return v;
}

std::int16_t TextFileReader::nextInt16() {
    return static_cast<std::int16_t>(nextWhole(INT16_MIN, INT16_MAX, "a 16-bit number"));
}

std::int32_t TextFileReader::nextInt32() {
    return static_cast<std::int32_t>(nextWhole(INT32_MIN, INT32_MAX, "a 32-bit number"));
}

std::uint8_t TextFileReader::nextByte() { return static_cast<std::uint8_t>(nextWhole(0, 255, "a byte")); }

bool TextFileReader::nextBoolean() {
    std::string_view l = next();
    std::optional<bool> b = booleanOfLine(l);
    if (!b) fail(quoted(l) + " is neither True nor False nor a number.");
    return *b;
}

// ---- writing ----

void TextFileWriter::line(std::string_view text) {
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

namespace {

[[noreturn]] void saveFailed(const std::string& path, int err) {
    throw FileError("Cannot save \"" + path + "\": " + systemReason(err));
}

std::string folderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

void saveFileAtomically(const std::string& path, std::string_view bytes) {
    if (path.empty()) throw FileError("Cannot save: no file name was given.");
    // Saving through a link replaces the file it points to, not the link.
    std::string target = path;
    struct stat lst {};
    if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
    }
    struct stat old {};
    bool replacing = ::stat(target.c_str(), &old) == 0;
    if (replacing && S_ISDIR(old.st_mode)) saveFailed(path, EISDIR);

    std::string temp = target + ".XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0) saveFailed(path, errno);
    auto abandon = [&](int err) {
        ::close(fd);
        ::unlink(temp.c_str());
        saveFailed(path, err);
    };
    mode_t mode;
    if (replacing) {
        mode = old.st_mode & 07777;
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::fchmod(fd, mode) != 0) abandon(errno);
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            abandon(errno);
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) abandon(errno);
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        saveFailed(path, err);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        saveFailed(path, err);
    }
    // Make the rename itself durable; a failure here leaves a complete file.
    int dir = ::open(folderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

}  // namespace tolmara
