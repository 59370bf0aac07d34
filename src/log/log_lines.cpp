/*
 * Stores the append-only log text as UTF-8 bytes in chunks, with a paged table of per-line start
 * offsets and a per-chunk count of UTF-16 units. Append splits incoming text on '\n'.
 * AppendToOpenLine copies bytes into the last chunk, moving the open line to a new chunk when they
 * would not fit, and BreakLine records where the next line starts. Line, LineStartUtf16 and
 * LineAtUtf16 first find a chunk by binary search on firstLine or utf16Before, then walk only that
 * chunk. TextUtf8Size and WriteText map columns to bytes with the same Utf8Offset steps, so the
 * size agrees with what is written.
 */
#include "log/log_lines.h"

#include <algorithm>

namespace quorvel {

// PushOffset writes the slot at lineCount_, so it runs while the count is still 0, and the count
// is set afterwards. The result is one empty open line at offset 0, so Line(0) works on an empty
// log.
LogLines::LogLines() {
    chunks_.push_back(Chunk{std::make_unique_for_overwrite<char[]>(kChunkBytes), kChunkBytes, 0, 0, 0});
    PushOffset(0);
    lineCount_ = 1;
}

// Adds one unit per lead byte (continuation bytes 10xxxxxx add nothing) and one more for each
// four-byte lead, which Qt stores as a surrogate pair. Example: "a" (1 byte), 中 (3 bytes) and a
// four-byte emoji give 1 + 1 + 2 = 4 units.
std::size_t LogLines::Utf16Length(std::string_view utf8) {
    std::size_t units = 0;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        units += (byte & 0xC0) != 0x80;  // a sequence's first byte
        units += byte >= 0xF0;           // four bytes: a surrogate pair
    }
    return units;
}

// Steps over whole sequences and stops before one that would pass the column. Example: for "a"
// followed by a four-byte character, column 2 stops at byte 1 because 1 + 2 > 2. A column that
// falls inside a pair therefore rounds down to before it.
std::size_t LogLines::Utf8Offset(std::string_view utf8, std::size_t column) {
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < utf8.size() && units < column) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        const std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        const std::size_t width = length == 4 ? 2 : 1;
        if (units + width > column) {
            break;  // never between the halves of a pair
        }
        units += width;
        // The min keeps i inside the view when the last sequence is cut short.
        i = std::min(utf8.size(), i + length);
    }
    return i;
}

std::uint32_t& LogLines::Offset(std::size_t line) {
    return offsetPages_[line / kOffsetsPerPage][line % kOffsetsPerPage];
}

std::uint32_t LogLines::Offset(std::size_t line) const {
    return offsetPages_[line / kOffsetsPerPage][line % kOffsetsPerPage];
}

void LogLines::PushOffset(std::uint32_t offset) {
    if (lineCount_ % kOffsetsPerPage == 0 && lineCount_ / kOffsetsPerPage == offsetPages_.size()) {
        offsetPages_.push_back(std::make_unique_for_overwrite<std::uint32_t[]>(kOffsetsPerPage));
    }
    Offset(lineCount_) = offset;
}

// upper_bound finds the first chunk whose firstLine is past the line, and the chunk before it
// holds the line. The first chunk's firstLine stays 0, so the result never falls before it.
std::size_t LogLines::ChunkOfLine(std::size_t line) const {
    const auto after =
        std::upper_bound(chunks_.begin(), chunks_.end(), line,
                         [](std::size_t wanted, const Chunk& chunk) { return wanted < chunk.firstLine; });
    return static_cast<std::size_t>(after - chunks_.begin()) - 1;
}

std::string_view LogLines::Line(std::size_t line) const {
    const std::size_t c = ChunkOfLine(line);
    const Chunk& chunk = chunks_[c];
    // A line normally ends at the next line's offset. The last line of a chunk ends at the chunk's
    // used bytes instead, because the next offset points into another chunk.
    const bool lastInChunk = line + 1 == lineCount_ || (c + 1 < chunks_.size() && line + 1 == chunks_[c + 1].firstLine);
    const std::uint32_t start = Offset(line);
    const std::uint32_t end = lastInChunk ? chunk.used : Offset(line + 1);
    return {chunk.bytes.get() + start, end - start};
}

// Each '\n' closes the open line and opens a new empty one; text after the last break extends the
// open line. Example: "a\nb" adds 'a', breaks, then adds 'b' to the new open line.
void LogLines::Append(std::string_view utf8) {
    for (;;) {
        const std::size_t lineBreak = utf8.find('\n');
        AppendToOpenLine(utf8.substr(0, lineBreak));
        if (lineBreak == std::string_view::npos) {
            return;
        }
        BreakLine();
        utf8.remove_prefix(lineBreak + 1);
    }
}

void LogLines::AppendToOpenLine(std::string_view bytes) {
    if (bytes.empty()) {
        return;
    }
    const std::size_t open = lineCount_ - 1;
    // When the bytes do not fit, the open line is copied to a new chunk of at least kChunkBytes,
    // or of the line's full size if that is larger. A line therefore always lies whole in one
    // chunk.
    if (chunks_.back().used + bytes.size() > chunks_.back().capacity) {
        // The open line moves to a chunk of its own; the lines before it stay where they are.
        Chunk& full = chunks_.back();
        const std::uint32_t start = Offset(open);
        const std::size_t openBytes = full.used - start;
        const std::size_t capacity = std::max(kChunkBytes, openBytes + bytes.size());
        // The new chunk's utf16Before is the running total minus the open line's own units, which
        // is the count for every line before the open line.
        Chunk next{std::make_unique_for_overwrite<char[]>(capacity), static_cast<std::uint32_t>(capacity),
                   static_cast<std::uint32_t>(openBytes), open, utf16Size_ - openLineUtf16_};
        std::copy_n(full.bytes.get() + start, openBytes, next.bytes.get());
        full.used = start;
        if (full.firstLine == open) {
            full = std::move(next);  // it held nothing but the open line
        } else {
            chunks_.push_back(std::move(next));
        }
        // The open line now starts at byte 0 of its new chunk.
        Offset(open) = 0;
    }
    Chunk& chunk = chunks_.back();
    std::copy(bytes.begin(), bytes.end(), chunk.bytes.get() + chunk.used);
    chunk.used += static_cast<std::uint32_t>(bytes.size());
    const std::size_t units = Utf16Length(bytes);
    openLineUtf16_ += units;
    utf16Size_ += units;
}

// The new line starts where the last chunk's used bytes end. The break counts one UTF-16 unit but
// stores no byte.
void LogLines::BreakLine() {
    PushOffset(chunks_.back().used);
    ++lineCount_;
    ++utf16Size_;
    openLineUtf16_ = 0;
}

// Starts from the chunk's utf16Before and adds each earlier line of that chunk plus one unit for
// its break, so the cost is bounded by one chunk's lines.
std::size_t LogLines::LineStartUtf16(std::size_t line) const {
    const Chunk& chunk = chunks_[ChunkOfLine(line)];
    std::size_t units = chunk.utf16Before;
    for (std::size_t l = chunk.firstLine; l < line; ++l) {
        units += LineUtf16Length(l) + 1;
    }
    return units;
}

std::size_t LogLines::LineAtUtf16(std::size_t position) const {
    const auto after =
        std::upper_bound(chunks_.begin(), chunks_.end(), position,
                         [](std::size_t wanted, const Chunk& chunk) { return wanted < chunk.utf16Before; });
    const std::size_t c = static_cast<std::size_t>(after - chunks_.begin()) - 1;
    const std::size_t end = c + 1 < chunks_.size() ? chunks_[c + 1].firstLine : lineCount_;
    std::size_t units = chunks_[c].utf16Before;
    // The chunk's last line is never tested: a position that passes every earlier line lands on
    // it.
    for (std::size_t line = chunks_[c].firstLine; line + 1 < end; ++line) {
        units += LineUtf16Length(line);
        if (position <= units) {
            return line;
        }
        ++units;
    }
    return end - 1;
}

// On a single line the size is the bytes between the two column offsets, or zero if from lies past
// to. Otherwise it is the first line's tail plus its break, each whole middle line plus its break,
// and the last line's head.
std::size_t LogLines::TextUtf8Size(LogRange range) const {
    const auto [fromLine, fromColumn] = range.from;
    const auto [toLine, toColumn] = range.to;
    if (fromLine == toLine) {
        const std::string_view line = Line(fromLine);
        const std::size_t from = Utf8Offset(line, fromColumn);
        return std::max(from, Utf8Offset(line, toColumn)) - from;
    }
    std::size_t size = Line(fromLine).size() - Utf8Offset(Line(fromLine), fromColumn) + 1;
    for (std::size_t line = fromLine + 1; line < toLine; ++line) {
        size += Line(line).size() + 1;
    }
    return size + Utf8Offset(Line(toLine), toColumn);
}

std::string LogLines::Text(LogRange range) const {
    std::string text(TextUtf8Size(range), '\0');
    WriteText(range, text.data());
    return text;
}

LogPosition LogLines::End() const {
    const std::size_t last = LineCount() - 1;
    return {last, LineUtf16Length(last)};
}

// Writes exactly TextUtf8Size bytes, with '\n' after every line except the last, and adds no
// terminating NUL.
void LogLines::WriteText(LogRange range, char* out) const {
    const auto [fromLine, fromColumn] = range.from;
    const auto [toLine, toColumn] = range.to;
    for (std::size_t line = fromLine; line <= toLine; ++line) {
        const std::string_view bytes = Line(line);
        const std::size_t end = line == toLine ? Utf8Offset(bytes, toColumn) : bytes.size();
        const std::size_t start = line == fromLine ? std::min(end, Utf8Offset(bytes, fromColumn)) : 0;
        out = std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                        bytes.begin() + static_cast<std::ptrdiff_t>(end), out);
        if (line != toLine) {
            *out++ = '\n';
        }
    }
}

// Counts whole pages and whole chunk capacities rather than used bytes, plus one Chunk record per
// chunk. The spare capacity of the two vectors themselves is not counted.
std::size_t LogLines::BytesReserved() const {
    std::size_t bytes = offsetPages_.size() * kOffsetsPerPage * sizeof(std::uint32_t);
    for (const Chunk& chunk : chunks_) {
        bytes += chunk.capacity + sizeof(Chunk);
    }
    return bytes;
}

}  // namespace quorvel
