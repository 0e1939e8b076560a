// Loading and saving the settings in korvo.ini: the port sections COM1,
// COM2, ... up to the first without a NAME, and the general sections SERVER,
// TIME, TEXT, LOG, DEBUG and ALL.
#include "relay/TextEscapes.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>

#include "platform/base/stderrline.h"
#include "platform/system/cp932.h"
#include "platform/system/profile.h"
#include "resources/resource.h"
#include "resources/ResString.h"
#include "maindlg/SkiffaDlg.h"

namespace {

// NAME and DIR are read through a buffer of this size: at most 259 bytes.
constexpr DWORD kShortTextBuffer = 260;

// --- numbers outside the values the settings dialogs give -------------------
// A hand-edited file may hold any number. It is taken as it stands; stderr
// names it with what the relay makes of it, as the relay uses the field.

// A timer's wait for `ms` as the dialog's timers take it.
std::string TimerWait(UINT ms)
{
    return std::to_string(TimerElapse(ms)) + " ms";
}

// A data size or parity the serial port refuses fails the whole line set-up.
std::string DeviceSettingsKept(int)
{
    return "the line keeps the speed, data bits, parity and stop bits the device has";
}

std::string DataBitsUsed(int value)
{
    const int bits = static_cast<BYTE>(value);  // the port takes the data size as a byte
    return bits >= 5 && bits <= 8 ? std::to_string(bits) + " data bits are used" : DeviceSettingsKept(value);
}

std::string StopBitsUsed(int)
{
    return "1 stop bit is used";  // anything but 2 is one stop bit
}

std::string ParityUsed(int value)
{
    static const char* const kParities[] = {"no", "odd", "even", "mark", "space"};
    const size_t parity = static_cast<BYTE>(value);  // the port takes the parity as a byte
    return parity < std::size(kParities) ? std::string(kParities[parity]) + " parity is used"
                                         : DeviceSettingsKept(value);
}

std::string RingsUsed(int value)
{
    // A count below 0 rings once: the first RING step ends the ringing.
    const int rings = value < 0 ? 1 : value;
    return std::to_string(rings) + (rings == 1 ? " RING is sent" : " RINGs are sent");
}

std::string RingWaitUsed(int value)
{
    return "each RING waits " + TimerWait(static_cast<UINT>(value));
}

std::string ConnectWaitUsed(int value)
{
    return "CONNECT comes " + TimerWait(static_cast<UINT>(value)) + " after ATA";
}

std::string NoConnectUsed(int)
{
    return "no CONNECT line is sent, as for 0";
}

std::string NoIdleLimitUsed(int)
{
    return "no idle limit, as for 0";
}

std::string NoCallLimitUsed(int)
{
    return "no call-time limit, as for 0";
}

std::string HoldUsed(int value)
{
    // As the hold timer is set at the end of a call: seconds times 1000 in
    // the timer's unsigned milliseconds.
    return "a line is held " + TimerWait(static_cast<UINT>(value) * 1000u) + " after a call";
}

// The values a number key is meant to hold, and what a value outside them
// does.
struct NumberRange {
    int low;
    int high;
    const char* words;  // the range as the report names it
    std::string (*used)(int value);
};

constexpr NumberRange kDataBits{7, 8, "7 or 8", DataBitsUsed};
constexpr NumberRange kStopBits{1, 2, "1 or 2", StopBitsUsed};
constexpr NumberRange kParity{0, 2, "0 to 2", ParityUsed};
constexpr NumberRange kRings{0, 3, "0 to 3", RingsUsed};
constexpr NumberRange kRingWait{0, 10000, "0 to 10000 ms", RingWaitUsed};
constexpr NumberRange kConnectWait{0, 10000, "0 to 10000 ms", ConnectWaitUsed};
constexpr NumberRange kConnectMode{0, 2, "0 to 2", NoConnectUsed};
constexpr NumberRange kNoComm{0, INT_MAX, "0 or more", NoIdleLimitUsed};
constexpr NumberRange kLimit{0, INT_MAX, "0 or more", NoCallLimitUsed};
// The longest hold the timer can count in milliseconds.
static_assert(USER_TIMER_MAXIMUM / 1000 == 2147483);
constexpr NumberRange kKeep{0, static_cast<int>(USER_TIMER_MAXIMUM / 1000), "0 to 2147483 s", HoldUsed};

// One stderr line for a value outside its range.
void CheckRange(const std::string& file, const std::string& section, const std::string& key, int value,
                const NumberRange& range)
{
    if (value >= range.low && value <= range.high)
        return;
    ReportProfileNumber(file, section, key, std::to_string(value),
                        std::string("out of range (") + range.words + "): " + range.used(value));
}

// The keys of a port section's nine line settings, in the order they are
// written, with the range of each that has one.
struct LineSettingKey {
    const char* key;
    int CLineSettings::*field;
    const NumberRange* range;
};
constexpr LineSettingKey kLineSettingKeys[] = {
    {"SPEED", &CLineSettings::m_nSpeed, nullptr},  // the device takes or refuses a speed
    {"DATA", &CLineSettings::m_nData, &kDataBits},
    {"STOP", &CLineSettings::m_nStop, &kStopBits},
    {"PARITY", &CLineSettings::m_nParity, &kParity},
    {"RING", &CLineSettings::m_nRing, &kRings},
    {"INTERVAL", &CLineSettings::m_nRingInterval, &kRingWait},
    {"CONNECT_INTERVAL", &CLineSettings::m_nConnectInterval, &kConnectWait},
    {"CONNECT", &CLineSettings::m_nConnect, &kConnectMode},
    {"DSR", &CLineSettings::m_bDsr, nullptr},  // any value but 0 is on
};

// A number key read with its default, and named on stderr when it lies
// outside its range.
int ReadNumber(const std::string& section, const std::string& key, int def, const std::string& file,
               const NumberRange* range)
{
    const int value = GetPrivateProfileIntA(section, key, def, file);
    if (range != nullptr)
        CheckRange(file, section, key, value, *range);
    return value;
}

std::string PortSection(int n)
{
    char section[32];
    std::snprintf(section, sizeof section, "%s%d", "COM", n);
    return section;
}

std::string ReadShortText(const std::string& section, const std::string& key, const std::string& file)
{
    char buffer[kShortTextBuffer];
    GetPrivateProfileStringA(section, key, "", buffer, sizeof buffer, file);
    return buffer;
}

// A TEXT value, read whole (the writer stores it whole) and unescaped.
std::string ReadText(const std::string& key, const std::string& def, const std::string& file)
{
    return UnescapeControlChars(GetPrivateProfileStringWhole("TEXT", key, def, file));
}

// One stderr line at start: the file the settings came from and how many
// lines it gave, or why it could not be read.
void ReportSettingsRead(const std::string& file, size_t lines)
{
    if (const int error = GetProfileReadError(file); error == EILSEQ) {
        WriteStderrLine("cannot read the settings [" + file +
                        ": the file is UTF-16]: it must be Shift_JIS (code page 932); every setting has its "
                        "default, so there is no COM line");
        return;
    } else if (error != 0) {
        WriteStderrLine("cannot read the settings [" + file + ": " + std::strerror(error) +
                        "]: every setting has its default, so there is no COM line");
        return;
    }
    const std::string count = std::to_string(lines) + (lines == 1 ? " COM line" : " COM lines");
    WriteStderrLine("settings read [" + file + ": " + count + "]" +
                    (lines == 0 ? ": the file has no section [COM1] with a NAME, where the list of lines starts"
                                : ""));
}

}  // namespace

int SecondsToTicks(int seconds)
{
    const long long ticks = 1000LL / TICK_MS * seconds;
    if (ticks > INT_MAX)
        return INT_MAX;
    if (ticks < INT_MIN)
        return INT_MIN;
    return static_cast<int>(ticks);
}

void CopyHangUpString(char (&member)[HANGUP_STORE_SIZE], const std::string& text)
{
    size_t length = 0;
    while (length < text.size()) {
        const size_t next = length + cp932::CharLength(text, length);
        if (next > HANGUP_STRING_MAX)
            break;
        length = next;
    }
    std::memcpy(member, text.data(), length);
    member[length] = '\0';
}

std::string HangUpString(const char (&member)[HANGUP_STORE_SIZE])
{
    return std::string(member, strnlen(member, HANGUP_STRING_MAX));
}

void CSkiffaDlg::LoadSettings()
{
    const std::string& file = m_strIniFile;

    // Port sections up to the first without a NAME. The relay serves at most
    // MAX_LINES lines, so sections past that many are not read; they stay in
    // the file as they are.
    for (int n = 1; n <= MAX_LINES; ++n) {
        const std::string section = PortSection(n);
        const std::string name = ReadShortText(section, "NAME", file);
        if (name.empty())
            break;
        CPortInfo port = CPortInfo::FromSectionDefaults(name);
        for (const LineSettingKey& k : kLineSettingKeys)
            port.*k.field = ReadNumber(section, k.key, port.*k.field, file, k.range);
        m_aPort.push_back(port);
    }

    m_nPort = GetPrivateProfileIntA("SERVER", "PORT", 23, file);

    m_nNoCommTime = ReadNumber("TIME", "NO_COMM", 0, file, &kNoComm);
    m_nNoCommCount = SecondsToTicks(m_nNoCommTime);
    m_nLimitTime = ReadNumber("TIME", "LIMIT", 0, file, &kLimit);
    m_nLimitCount = SecondsToTicks(m_nLimitTime);
    m_nKeepTime = ReadNumber("TIME", "KEEP", 10, file, &kKeep);

    CopyHangUpString(m_szCheck1, ReadText("CHECK1", "", file));
    CopyHangUpString(m_szCheck2, ReadText("CHECK2", "", file));
    m_strAfter = ReadText("AFTER", "", file);
    m_strFull = ReadText("FULL", LoadResString(IDS_FULL_TEXT), file);

    m_bLog = GetPrivateProfileIntA("LOG", "ENABLE", 0, file);
    m_strLogDir = ReadShortText("LOG", "DIR", file);  // a folder: never unescaped

    m_bDebugLog = GetPrivateProfileIntA("DEBUG", "ENABLE", 0, file);

    ReportSettingsRead(file, m_aPort.size());
}

void CSkiffaDlg::SaveSettings()
{
    // Every key goes into one copy of the file, which replaces it once at the
    // end: the same bytes as key-by-key writes, in one atomic step.
    ProfileWriter ini(m_strIniFile);

    const int count = static_cast<int>(m_aPort.size());
    for (int i = 0; i < count; ++i) {
        const CPortInfo& port = Port(i);
        const std::string section = PortSection(i + 1);
        ini.WriteString(section, "NAME", port.m_strName);
        for (const LineSettingKey& k : kLineSettingKeys)
            ini.WriteInt(section, k.key, port.*k.field);
    }
    // The end of the list: an empty NAME in the section after the last port.
    ini.WriteString(PortSection(count + 1), "NAME", "");

    ini.WriteInt("SERVER", "PORT", m_nPort);

    // The seconds are stored; the tick counts follow from them on loading.
    ini.WriteInt("TIME", "NO_COMM", m_nNoCommTime);
    ini.WriteInt("TIME", "LIMIT", m_nLimitTime);
    ini.WriteInt("TIME", "KEEP", m_nKeepTime);

    ini.WriteString("TEXT", "CHECK1", EscapeControlChars(HangUpString(m_szCheck1)));
    ini.WriteString("TEXT", "CHECK2", EscapeControlChars(HangUpString(m_szCheck2)));
    ini.WriteString("TEXT", "AFTER", EscapeControlChars(m_strAfter));
    ini.WriteString("TEXT", "FULL", EscapeControlChars(m_strFull));

    ini.WriteInt("ALL", "TRAY", m_bTray);

    ini.WriteInt("LOG", "ENABLE", m_bLog);
    ini.WriteString("LOG", "DIR", m_strLogDir);

    // A failed save leaves the old file whole and is named on stderr.
    (void)ini.Commit();
}
