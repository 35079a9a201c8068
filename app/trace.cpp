#include "app/trace.h"

#include <cstdio>

#include "app/run_signals.h"
#include "sim/board/vga.h"
#include "sim/machine/hex.h"

namespace kerfly::app {

namespace {

bool continuation(std::string_view text, std::size_t at, unsigned char low = 0x80,
                  unsigned char high = 0xBF) {
    if (at >= text.size()) return false;
    const auto c = static_cast<unsigned char>(text[at]);
    return c >= low && c <= high;
}

// The length of the well-formed UTF-8 sequence at `at` (no overlong forms, surrogates or
// code points above U+10FFFF), 0 when there is none.
std::size_t utf8_sequence(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead >= 0xC2 && lead <= 0xDF) return continuation(text, at + 1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
        return continuation(text, at + 1, low, high) && continuation(text, at + 2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
        return continuation(text, at + 1, low, high) && continuation(text, at + 2) &&
                       continuation(text, at + 3)
                   ? 4
                   : 0;
    }
    return 0;
}

}  // namespace

std::string json_string(std::string_view text) {
    std::string s = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (static_cast<unsigned char>(c) >= 0x80) {
            const std::size_t length = utf8_sequence(text, i);
            if (length == 0) {
                s += "\\ufffd";
            } else {
                s += text.substr(i, length);
                i += length - 1;
            }
            continue;
        }
        switch (c) {
            case '"':
                s += "\\\"";
                break;
            case '\\':
                s += "\\\\";
                break;
            case '\n':
                s += "\\n";
                break;
            case '\r':
                s += "\\r";
                break;
            case '\t':
                s += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    s += buf;
                } else {
                    s += c;
                }
        }
    }
    return s + "\"";
}

TraceWriter::TraceWriter(const std::string& path, sim::Machine& machine)
    : out_(path, std::ios::trunc), machine_(machine) {
    // On disk at once: a reader following the file knows the version from the start.
    write_line(0, "trace", "\"version\":" + std::to_string(TRACE_VERSION));
    out_.flush();
}

void TraceWriter::line(std::uint64_t t, std::string_view event, std::string_view fields) {
    flush_program_run();
    write_line(t, event, fields);
}

void TraceWriter::write_line(std::uint64_t t, std::string_view event, std::string_view fields) {
    out_ << "{\"t\":" << t << ",\"ev\":\"" << event << '"';
    if (!fields.empty()) out_ << ',' << fields;
    out_ << "}\n";
}

void TraceWriter::port80(std::uint64_t t, std::uint8_t code) {
    line(t, "port80", "\"code\":" + std::to_string(code));
}

void TraceWriter::tone(const sim::Tone& tone) {
    line(tone.start_ns, "tone",
         "\"hz\":" + std::to_string(tone.hz) +
             ",\"ms\":" + std::to_string((tone.length_ns + sim::NS_PER_MS / 2) / sim::NS_PER_MS));
}

void TraceWriter::cmos_write(std::uint64_t t, std::uint8_t index, std::uint8_t value) {
    line(t, "cmos", "\"index\":" + std::to_string(index) + ",\"value\":" + std::to_string(value));
}

void TraceWriter::key(std::uint64_t t, const sim::KeyStroke& key) {
    std::string fields = "\"key\":" + json_string(key.name) + ",\"screen\":[";
    bool first = true;
    for (const std::string& row : machine_.vga().screen_lines()) {
        if (!first) fields += ',';
        fields += json_string(row);
        first = false;
    }
    line(t, "key", fields + "]");
}

void TraceWriter::dos_call(std::uint64_t t, const std::string& what) {
    line(t, "dos", "\"call\":" + json_string(what));
}

namespace {

std::string flash_fields(std::string_view part, std::string_view command, std::uint32_t offset,
                         std::uint32_t bytes) {
    return "\"part\":" + json_string(part) + ",\"cmd\":" + json_string(command) +
           ",\"offset\":" + std::to_string(offset) + ",\"bytes\":" + std::to_string(bytes);
}

}  // namespace

void TraceWriter::flush_program_run() {
    if (run_.bytes == 0) return;
    write_line(run_.t, "flash", flash_fields(run_.part, "program", run_.offset, run_.bytes));
    run_.bytes = 0;
}

void TraceWriter::flash_command(std::uint64_t t, const sim::FlashCommand& command) {
    if (command.command == "program") {
        if (run_.bytes != 0 && run_.part == command.part &&
            std::uint64_t{run_.offset} + run_.bytes == command.offset) {
            run_.bytes += command.bytes;
            return;
        }
        flush_program_run();
        run_ = {t, std::string(command.part), command.offset, command.bytes};
        return;
    }
    if (command.command == "unexpected") {
        line(t, "flash",
             "\"part\":" + json_string(command.part) + ",\"cmd\":\"unexpected\",\"offset\":" +
                 std::to_string(command.offset) + ",\"value\":" + std::to_string(command.value) +
                 ",\"expected\":" + json_string(command.expected));
        return;
    }
    line(t, "flash", flash_fields(command.part, command.command, command.offset, command.bytes));
}

void TraceWriter::board_call(std::uint64_t t, const sim::BoardCall& call) {
    std::string fields = "\"procedure\":" + json_string(call.procedure) + ",\"at\":\"" +
                         sim::hex(call.segment, 4) + ":" + sim::hex(call.offset, 4) +
                         "\",\"words\":[";
    for (std::size_t i = 0; i < call.words.size(); ++i) {
        fields += (i == 0 ? "" : ",") + std::to_string(call.words[i]);
    }
    fields += "],\"result\":" + std::to_string(call.result) +
              ",\"instructions\":" + std::to_string(call.instructions);
    line(t, "board_call", fields);
}

void TraceWriter::end(const sim::RunEnd& end, int status) {
    std::string fields = "\"how\":\"" + std::string(sim::how_name(end.how)) + "\"";
    fields += ",\"code\":" + std::to_string(status);
    if (end.how == sim::RunEnd::How::signal) {
        fields += ",\"signal\":\"" + std::string(signal_name(end.code)) + "\"";
    }
    if (!end.message.empty()) fields += ",\"message\":" + json_string(end.message);
    line(end.t_ns, "end", fields);
    out_.flush();
}

}  // namespace kerfly::app
