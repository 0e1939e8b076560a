// String-table access in the program's code page.
#include "resources/ResString.h"

#include <map>
#include <mutex>

#include "platform/system/cp932.h"
#include "resources/strings.h"

namespace {

// The texts converted so far, by id. Made on first use and never destroyed:
// texts are asked for until the process ends.
struct ConvertedTexts {
    std::mutex mutex;
    std::map<unsigned, std::string> texts;
};

ConvertedTexts& Converted()
{
    static auto* converted = new ConvertedTexts;
    return *converted;
}

}  // namespace

// Each text is converted once, when first asked for: the port list asks for
// its state texts at every event of every line.
std::string LoadResString(unsigned id)
{
    ConvertedTexts& converted = Converted();
    std::lock_guard<std::mutex> lock(converted.mutex);
    const auto known = converted.texts.find(id);
    if (known != converted.texts.end())
        return known->second;
    const char* utf8 = FindStringResourceUtf8(id);
    return converted.texts.emplace(id, utf8 != nullptr ? cp932::FromUtf8(utf8) : std::string()).first->second;
}
