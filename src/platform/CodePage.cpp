// SPDX-License-Identifier: Apache-2.0
#include "platform/CodePage.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/FileError.h"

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

}  // namespace tolmara
