#include "platform/TextFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <signal.h>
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

bool isControl(unsigned char c) { return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F; }

// A line quoted for a message: at most 40 bytes, control characters written
// as \xNN so that nothing cuts or garbles the message.
std::string quoted(std::string_view s) {
    constexpr size_t kShown = 40;
    std::string q = "\"";
    std::string_view shown = s.substr(0, kShown);
    for (char c : shown) {
        const auto b = static_cast<unsigned char>(c);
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

namespace {

const char* kindOfFile(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a named pipe (FIFO)";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "no plain file";
}

[[noreturn]] void notARegularFile(const std::string& path, mode_t mode) {
    throw FileError(path + " is not a regular file: it is " + kindOfFile(mode) + "; nothing was read from it.");
}

std::string sizeText(size_t bytes) {
    return bytes >= (size_t{1} << 20) ? std::to_string(bytes >> 20) + " MB" : std::to_string(bytes >> 10) + " KB";
}

[[noreturn]] void tooLarge(const std::string& path, size_t maxBytes) {
    throw FileError("Cannot read \"" + path + "\": it is larger than " + sizeText(maxBytes) +
                    ", too large for a show, patch, events or settings file.");
}

}  // namespace

std::string readRegularFile(const std::string& path, size_t maxBytes) {
    // Looked at before it is opened: merely opening a device or a pipe can
    // wait or have effects of its own.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) notARegularFile(path, st.st_mode);
    // Should the name have become a pipe meanwhile, O_NONBLOCK makes the open
    // return at once instead of waiting for a writer; fstat then refuses it.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        const int err = errno;
        throw FileError("Cannot open \"" + path + "\": " + systemReason(err), err);
    }
    auto fail = [&](int err) {
        ::close(fd);
        throw FileError("Cannot read \"" + path + "\": " + systemReason(err), err);
    };
    if (::fstat(fd, &st) != 0) fail(errno);
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        notARegularFile(path, st.st_mode);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    const size_t expected = st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
    if (expected > maxBytes) {
        ::close(fd);
        tooLarge(path, maxBytes);
    }
    // Read straight into the buffer; a file that grows meanwhile still reads whole.
    std::string bytes;
    bytes.resize(expected + 1);
    size_t have = 0;
    for (;;) {
        if (have == bytes.size()) bytes.resize(bytes.size() * 2 + 4096);
        ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        have += static_cast<size_t>(n);
        if (have > maxBytes) {
            ::close(fd);
            tooLarge(path, maxBytes);
        }
    }
    bytes.resize(have);
    ::close(fd);
    return bytes;
}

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
    if (atEnd()) return std::nullopt;
    // Lines are short: a plain loop beats a call to memchr.
    const char* start = text_.data() + pos_;
    const char* end = text_.data() + text_.size();
    const char* p = start;
    unsigned char bits = 0;
    while (p != end && *p != '\r') bits |= static_cast<unsigned char>(*p++);
    size_t len = static_cast<size_t>(p - start);
    endLine(p);
    const std::string_view bytes(start, len);
    if (!(bits & 0x80)) return bytes;  // ASCII reads as it is
    converted_.push_back(cp1252ToUtf8(bytes));
    return std::string_view(converted_.back());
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
        const char* digitsEnd = end - p > 18 ? p + 18 : end;
        long long v = 0;
        unsigned digit;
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
    if (*d > 9.2e18 || *d < -9.2e18) v = *d > 0 ? LLONG_MAX : LLONG_MIN;
    if (v < min || v > max)
        fail(std::string(trimBlanks(l)) + " does not fit in " + width + " (" + std::to_string(min) + " to " +
             std::to_string(max) + ").");
    return v;
}

void TextFileReader::failOnLine(std::string_view line, const char* what) const {
    if (!kind_.empty() && holdsBinaryData(line))
        throw FileError(name_ + " is not " + kind_ + ": it holds binary data (line " + std::to_string(line_) + ").");
    fail(quoted(line) + what);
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
    if (!b) failOnLine(l, " is neither True nor False nor a number.");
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

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

namespace {

[[noreturn]] void saveFailed(const std::string& path, int err) {
    throw FileError("Cannot save \"" + path + "\": " + systemReason(err), err);
}

std::string baseNameOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The start of the named temporary file's name: hidden, recognisable, and
// short enough that the process id still fits in a file name.
std::string temporaryPrefix(const std::string& name) {
    constexpr std::string_view kMark = ".tolmara-save-";
    constexpr size_t kRoom = 255 - 1 - kMark.size() - 10;  // a dot, the mark, up to 10 digits
    return "." + name.substr(0, kRoom) + std::string(kMark);
}

// Removes the named temporary files that saves of the same file left behind
// when their process died. A save still running elsewhere keeps its own.
void removeLeftovers(const std::string& folder, const std::string& prefix) {
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr) return;
    const pid_t self = ::getpid();
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) continue;
        const std::string_view digits = name.substr(prefix.size());
        long long pid = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
        if (ec != std::errc() || end != digits.data() + digits.size() || pid <= 0 || pid > INT_MAX) continue;
        const bool alive = static_cast<pid_t>(pid) != self && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
        if (!alive) ::unlinkat(::dirfd(d), e->d_name, 0);
    }
    ::closedir(d);
}

// The file may be replaced. A file without any write bit is write-protected
// on purpose; that holds for root too, whom access() lets write anything.
bool mayReplace(const std::string& target, const struct stat& old) {
    if ((old.st_mode & 0222) == 0) return false;
    return ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0 || (errno != EACCES && errno != EPERM);
}

bool writeAll(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

SaveTestHooks& saveTestHooks() {
    static SaveTestHooks hooks;
    return hooks;
}

namespace {

// Thrown inside a save whose anonymous file cannot be given a name (no /proc).
struct NoAnonymousNames {};

void saveFile(const std::string& path, std::string_view bytes, bool allowAnonymous) {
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
    const bool replacing = ::stat(target.c_str(), &old) == 0;
    if (replacing) {
        if (S_ISDIR(old.st_mode)) saveFailed(path, EISDIR);
        if (!S_ISREG(old.st_mode))
            throw FileError("Cannot save \"" + path + "\": it is not a regular file but " + kindOfFile(old.st_mode) +
                            "; nothing was written.");
        if (!mayReplace(target, old))
            throw FileError("Cannot save \"" + path + "\": the file is read-only; it was left as it was.");
    }
    // A replaced file keeps its mode; a new one gets 0666 less the umask,
    // which the system applies when it creates the file (reading the umask
    // here would change it for every thread for a moment).
    const mode_t mode = replacing ? (old.st_mode & 07777) : 0666;

    const std::string folder = folderOf(target);
    const std::string prefix = temporaryPrefix(baseNameOf(target));
    removeLeftovers(folder, prefix);
    const std::string temp = (folder == "/" ? "" : folder) + "/" + prefix + std::to_string(::getpid());

    // An anonymous file first; a named one where the file system has none.
    int fd = -1;
    bool anonymous = false;
    if (allowAnonymous) {
        fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (fd >= 0) {
            anonymous = true;
        } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOSYS) {
            saveFailed(path, errno);
        }
    }
    if (!anonymous) {
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) saveFailed(path, errno);
    }
    bool named = !anonymous;  // a name to remove when the save fails
    auto abandon = [&](int err) {
        if (fd >= 0) ::close(fd);
        if (named) ::unlink(temp.c_str());
        saveFailed(path, err);
    };
    // Root saving over someone's file gives it back to them; for anyone else
    // the system refuses and the file stays the saver's. (Before the mode:
    // a change of owner may clear set-id bits.)
    if (replacing && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
        }
    }
    if (replacing && ::fchmod(fd, mode) != 0) abandon(errno);
    if (!writeAll(fd, bytes)) abandon(errno);
    if (::fsync(fd) != 0) abandon(errno);
    if (saveTestHooks().beforePublish) saveTestHooks().beforePublish();

    bool published = false;
    if (anonymous) {
        // A new file appears under its name in one step; an old one is
        // replaced through a temporary name and a rename.
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        if (!replacing && ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            published = true;
        } else if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            named = true;
        } else {
            const int err = errno;
            if (err == ENOENT && ::access("/proc/self/fd", F_OK) != 0) {
                ::close(fd);
                throw NoAnonymousNames{};
            }
            abandon(err);
        }
    }
    const int closed = ::close(fd);
    fd = -1;
    if (!published) {
        if (closed != 0) abandon(errno);
        if (::rename(temp.c_str(), target.c_str()) != 0) abandon(errno);
    }
    // Make the rename itself durable; a failure here leaves a complete file.
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

}  // namespace

void saveFileAtomically(const std::string& path, std::string_view bytes) {
    if (path.empty()) throw FileError("Cannot save: no file name was given.");
    try {
        saveFile(path, bytes, !saveTestHooks().noAnonymousTemporary);
    } catch (const NoAnonymousNames&) {
        saveFile(path, bytes, false);
    }
}

}  // namespace tolmara
