#include "platform/TextFile.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

bool isAscii(std::string_view s) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
    size_t n = s.size();
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (w & 0x8080808080808080ULL) return false;
    }
    for (; i < n; ++i)
        if (p[i] & 0x80) return false;
    return true;
}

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
    std::string out(bytes.size() * 3, '\0');
    iconv_t cd = decoder().get();
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char* o = out.data();
    size_t outLeft = out.size();
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &o, &outLeft) != static_cast<size_t>(-1)) break;
        // Only an undefined byte can stop a single-byte decoder.
        unsigned char b = static_cast<unsigned char>(*in);
        *o++ = static_cast<char>(0xC2);
        *o++ = static_cast<char>(b);
        outLeft -= 2;
        ++in;
        --inLeft;
    }
    out.resize(out.size() - outLeft);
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
    std::string bytes;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<size_t>(st.st_size));
    char chunk[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            throw FileError("Cannot read \"" + path + "\": " + systemReason(err));
        }
        bytes.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    return TextFileReader(cp1252ToUtf8(bytes), path);
}

TextFileReader TextFileReader::fromBytes(std::string_view bytes, std::string name) {
    return TextFileReader(cp1252ToUtf8(bytes), std::move(name));
}

std::optional<std::string_view> TextFileReader::tryNext() {
    if (atEnd()) return std::nullopt;
    const char* start = text_.data() + pos_;
    size_t left = text_.size() - pos_;
    const void* cr = std::memchr(start, '\r', left);
    size_t len = cr ? static_cast<size_t>(static_cast<const char*>(cr) - start) : left;
    pos_ += len;
    if (pos_ < text_.size()) {
        ++pos_;  // CR
        if (pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
    }
    ++line_;
    return std::string_view(start, len);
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
    std::string_view l = next();
    // Fast path: blanks, an optional sign, at most 18 digits, blanks.
    size_t i = 0, n = l.size();
    while (i < n && isBlank(l[i])) ++i;
    bool negative = false;
    if (i < n && (l[i] == '-' || l[i] == '+')) negative = l[i++] == '-';
    size_t firstDigit = i;
    long long v = 0;
    while (i < n && l[i] >= '0' && l[i] <= '9' && i - firstDigit < 18) v = v * 10 + (l[i++] - '0');
    size_t end = i;
    while (i < n && isBlank(l[i])) ++i;
    if (end == firstDigit || i != n) {
        // Fractions, long digit strings and anything else take the full rule.
        std::optional<double> d = numberOfLine(l);
        if (!d) fail(quoted(l) + " is not a number.");
        v = roundHalfEven(*d);
        if (*d > 9.2e18 || *d < -9.2e18) v = *d > 0 ? LLONG_MAX : LLONG_MIN;
    } else if (negative) {
        v = -v;
    }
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
    bytes_ += numberLine(v);
    bytes_ += "\r\n";
    ++lines_;
}

void TextFileWriter::boolean(bool v) {
    bytes_ += booleanLine(v);
    bytes_ += "\r\n";
    ++lines_;
}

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
