// CP932 conversion through glibc's iconv.
#include "platform/system/cp932.h"

#include <QString>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <iconv.h>
#include <mutex>
#include <utility>

namespace {

std::atomic<unsigned long> g_conversions{0};

// Length of the UTF-8 sequence that starts with byte c (1 for a stray byte).
size_t Utf8SequenceLength(unsigned char c)
{
    if (c >= 0xF0)
        return 4;
    if (c >= 0xE0)
        return 3;
    if (c >= 0xC0)
        return 2;
    return 1;
}

// One direction of conversion with one iconv descriptor for the whole
// process: opening a descriptor costs far more than converting a short text.
// One thread uses it at a time.
class Converter {
public:
    // `replacement` stands for each input sequence that cannot be converted;
    // a UTF-8 source skips the whole bad sequence.
    Converter(const char* to, const char* from, std::string replacement, bool utf8Source)
        : m_cd(iconv_open(to, from)), m_replacement(std::move(replacement)), m_utf8Source(utf8Source)
    {
    }

    std::string Convert(const std::string& in)
    {
        ++g_conversions;
        if (m_cd == reinterpret_cast<iconv_t>(-1))
            return in;
        std::lock_guard<std::mutex> lock(m_mutex);
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);  // the initial state, as a new descriptor has
        std::string out;
        out.reserve(in.size() * 2);
        char* src = const_cast<char*>(in.data());
        size_t srcLeft = in.size();
        while (srcLeft > 0)
            ConvertSome(src, srcLeft, out);
        return out;
    }

private:
    // Converts from `src` on, at most a buffer's worth, or replaces the one
    // sequence there that cannot be converted.
    void ConvertSome(char*& src, size_t& srcLeft, std::string& out)
    {
        char buf[1024];
        char* dst = buf;
        size_t dstLeft = sizeof buf;
        const size_t r = iconv(m_cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(buf, static_cast<size_t>(dst - buf));
        if (r != static_cast<size_t>(-1) || errno == E2BIG)
            return;
        // EILSEQ or EINVAL: one bad byte; replace it and go on.
        out += m_replacement;
        const size_t length = m_utf8Source ? Utf8SequenceLength(static_cast<unsigned char>(*src)) : 1;
        const size_t skip = std::min(length, srcLeft);
        src += skip;
        srcLeft -= skip;
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
    }

    std::mutex m_mutex;
    const iconv_t m_cd;
    const std::string m_replacement;
    const bool m_utf8Source;
};

// The two directions, made on first use and never destroyed: text is
// converted until the very end of the process (stderr lines at exit).
Converter& Utf8ToCp932()
{
    static auto* converter = new Converter("CP932", "UTF-8", "?", true);
    return *converter;
}

Converter& Cp932ToUtf8()
{
    static auto* converter = new Converter("UTF-8", "CP932", "\xEF\xBF\xBD", false);
    return *converter;
}

}  // namespace

namespace cp932 {

std::string FromUtf8(const std::string& utf8)
{
    return Utf8ToCp932().Convert(utf8);
}

std::string ToUtf8(const std::string& bytes)
{
    return Cp932ToUtf8().Convert(bytes);
}

QString ToQString(const std::string& bytes)
{
    return QString::fromStdString(ToUtf8(bytes));
}

std::string FromQString(const QString& text)
{
    return FromUtf8(text.toStdString());
}

unsigned long ConversionsForTesting()
{
    return g_conversions.load();
}

}  // namespace cp932
