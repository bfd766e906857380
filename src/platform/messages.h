// The message sink: how the layers below the front ends say what they did.
// They never print; they hand each text, with the channel it belongs on, to
// the sink that the front end installed. The console front end writes them
// through the console model, byte for byte as the legacy tool printed them;
// another front end (a page, a test) keeps them as a list.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include "platform/printf_format.h"

namespace modfuse {

enum class Channel {
    kReport,   // the report: banner, listing, progress (standard output)
    kConsole,  // warnings and refusals (the console device of the legacy tool)
    kDiagnostic,  // the codec's diagnostics and progress dots
    // Report lines that the legacy tool did not print (the check before
    // flashing, the map, the dry run's account): standard output, each line
    // written whole, never cut into console rows.
    kReportLine,
    // Notes: information that needs no action (standard error, whole lines).
    kNote,
};

class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void Text(Channel channel, std::string_view text) = 0;
};

// The sink in use; without one installed, messages go to the console model.
MessageSink& Messages();
// Installs a sink for the time of the object (nullptr: the console model again).
class ScopedMessageSink {
public:
    explicit ScopedMessageSink(MessageSink* sink);
    ~ScopedMessageSink();
    ScopedMessageSink(const ScopedMessageSink&) = delete;
    ScopedMessageSink& operator=(const ScopedMessageSink&) = delete;

private:
    MessageSink* saved_;
};

// printf-style messages on each channel, and plain texts.
void Report(const char* format, ...) MODFUSE_PRINTF(1, 2);
void Warn(const char* format, ...) MODFUSE_PRINTF(1, 2);
void Diagnose(const char* format, ...) MODFUSE_PRINTF(1, 2);
void ReportLine(const char* format, ...) MODFUSE_PRINTF(1, 2);
void Note(const char* format, ...) MODFUSE_PRINTF(1, 2);
void Say(Channel channel, std::string_view text);

// The text of a printf-style format.
std::string FormatText(const char* format, va_list args);
std::string FormatString(const char* format, ...) MODFUSE_PRINTF(1, 2);

}  // namespace modfuse
