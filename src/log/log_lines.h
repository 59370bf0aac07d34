#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// A place in the log: a line and a column in UTF-16 units of that line, as Qt counts.
struct LogPosition {
    std::size_t line = 0;
    std::size_t column = 0;
    friend bool operator==(const LogPosition&, const LogPosition&) = default;
    friend auto operator<=>(const LogPosition&, const LogPosition&) = default;
};

// The text from one position up to another: a selection, or what a copy of it holds.
struct LogRange {
    LogPosition from;
    LogPosition to;
};

// The offline log's text, which only ever grows: a month of offline servers is millions of lines, so a
// line costs its UTF-8 bytes and a 4-byte offset, not an object of its own.
//
// The text is a sequence of lines separated by one line break; the last line is the open one that the
// next text continues (empty after a text that ended with a break), so there is always at least one.
// Lines lie whole in chunks of kChunkBytes (a longer line gets a chunk of its own size); their starts
// are 4-byte offsets into their chunk, kept in fixed-size pages. Appending never moves what is stored,
// except the open line when it outgrows its chunk. Positions for the accessibility bridge and for
// selections count UTF-16 units, as Qt does: each chunk keeps the count of the units before it, and a
// position inside a chunk is found by walking that one chunk.
class LogLines {
public:
    static constexpr std::size_t kChunkBytes = 64 * 1024;
    static constexpr std::size_t kOffsetsPerPage = 4096;

    LogLines();
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    // UTF-8, '\n' between lines; the text is valid UTF-8 (as Qt and the GBK conversion produce it).
    void Append(std::string_view utf8);

    [[nodiscard]] std::size_t LineCount() const { return lineCount_; }
    [[nodiscard]] std::string_view Line(std::size_t line) const;
    [[nodiscard]] std::size_t LineUtf16Length(std::size_t line) const { return Utf16Length(Line(line)); }

    // The whole text: every line's units plus one per line break.
    [[nodiscard]] std::size_t Utf16Size() const { return utf16Size_; }
    [[nodiscard]] std::size_t LineStartUtf16(std::size_t line) const;
    // The line that holds a position; a position on a line break belongs to the line before it, the end
    // of the text to the last line.
    [[nodiscard]] std::size_t LineAtUtf16(std::size_t position) const;

    // The UTF-8 text of a range, breaks as '\n'. Sized once, so a copy of the whole log costs its size
    // and no more.
    [[nodiscard]] std::string Text(LogRange range) const;
    // The same text written to out, which has room for TextUtf8Size bytes: a copy for the clipboard goes
    // straight into the buffer handed to the reader.
    void WriteText(LogRange range, char* out) const;
    [[nodiscard]] std::size_t TextUtf8Size(LogRange range) const;
    // The position after the last character: the end of the open line.
    [[nodiscard]] LogPosition End() const;

    // Bytes held for the text and its index, for the memory figures.
    [[nodiscard]] std::size_t BytesReserved() const;

    [[nodiscard]] static std::size_t Utf16Length(std::string_view utf8);
    // The byte offset of a UTF-16 column in a line (its end for a column past it).
    [[nodiscard]] static std::size_t Utf8Offset(std::string_view utf8, std::size_t column);

private:
    struct Chunk {
        std::unique_ptr<char[]> bytes;
        std::uint32_t capacity = 0;
        std::uint32_t used = 0;
        std::size_t firstLine = 0;    // the first line that starts in it
        std::size_t utf16Before = 0;  // units (breaks included) of every line before firstLine
    };

    [[nodiscard]] std::size_t ChunkOfLine(std::size_t line) const;
    [[nodiscard]] std::uint32_t& Offset(std::size_t line);
    [[nodiscard]] std::uint32_t Offset(std::size_t line) const;
    void AppendToOpenLine(std::string_view bytes);
    void BreakLine();
    void PushOffset(std::uint32_t offset);

    std::vector<Chunk> chunks_;  // one entry per 64 KiB of text: small beside the lines it indexes
    std::vector<std::unique_ptr<std::uint32_t[]>> offsetPages_;
    std::size_t lineCount_ = 0;
    std::size_t utf16Size_ = 0;
    std::size_t openLineUtf16_ = 0;  // units of the open line, so a break knows the line's count
};

}  // namespace quorvel
