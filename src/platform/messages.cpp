/*
 * Turns printf-style calls into text and hands it to the current sink. The variadic functions that
 * send differ only in their channel: each passes its va_list to Formatted, which builds the whole
 * string with FormatText before Say delivers it. FormatString stops at the text and sends nothing.
 */
#include "platform/messages.h"

#include <cstdio>

#include "platform/console.h"

namespace modfuse {
namespace {

// The console front end's sink: each channel through the console model.
class ConsoleSink : public MessageSink {
public:
    void Text(Channel channel, std::string_view text) override {
        switch (channel) {
            case Channel::kReport:
                OutText(text);
                break;
            case Channel::kConsole:
                ConText(text);
                break;
            case Channel::kDiagnostic:
                ErrText(text);
                break;
            case Channel::kReportLine:
                OutRaw(text);
                break;
            case Channel::kNote:
                ConText(text);
                break;
        }
    }
};

ConsoleSink g_console;
// Not owned: an installed sink must outlive its ScopedMessageSink. Null selects g_console.
MessageSink* g_sink = nullptr;

void Formatted(Channel channel, const char* format, va_list args) { Say(channel, FormatText(format, args)); }

}  // namespace

MessageSink& Messages() { return g_sink ? *g_sink : g_console; }

// Keeping the previous pointer lets scopes nest; they must end in reverse order, or a stale sink
// comes back.
ScopedMessageSink::ScopedMessageSink(MessageSink* sink) : saved_(g_sink) { g_sink = sink; }
ScopedMessageSink::~ScopedMessageSink() { g_sink = saved_; }

std::string FormatText(const char* format, va_list args) {
    va_list copy;
    // vsnprintf uses up the list it is given, so the first pass works on a copy and args stays
    // intact for the second.
    va_copy(copy, args);
    char small[512];
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return {};
    // n leaves out the closing NUL: 511 characters fit in small, while 512 need a second pass into
    // 513 bytes, then cut back to 512.
    if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), format, args);
    big.resize(static_cast<std::size_t>(n));
    return big;
}

std::string FormatString(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatText(format, args);
    va_end(args);
    return text;
}

void Say(Channel channel, std::string_view text) { Messages().Text(channel, text); }

void Report(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Formatted(Channel::kReport, format, args);
    va_end(args);
}
void Warn(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Formatted(Channel::kConsole, format, args);
    va_end(args);
}
void ReportLine(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Formatted(Channel::kReportLine, format, args);
    va_end(args);
}
void Note(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Formatted(Channel::kNote, format, args);
    va_end(args);
}
void Diagnose(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Formatted(Channel::kDiagnostic, format, args);
    va_end(args);
}

}  // namespace modfuse
