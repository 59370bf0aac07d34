// Build tool: writes the application icon's pixels as a C++ header, so that the window gets its icon
// without reading an image at start-up.
//
//   quorvel_icon_pixels PNG HEADER

#include <QImage>
#include <cstdio>
#include <cstring>

// Only the file's name goes into the header: the same picture must give the same header in every build tree.
static const char* Name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: quorvel_icon_pixels PNG HEADER\n");
        return 2;
    }
    const QImage image = QImage(QString::fromLocal8Bit(argv[1])).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (image.isNull() || image.width() != image.height()) {
        std::fprintf(stderr, "quorvel_icon_pixels: %s is not a square picture\n", argv[1]);
        return 1;
    }
    std::FILE* out = std::fopen(argv[2], "w");
    if (out == nullptr) {
        std::perror(argv[2]);
        return 1;
    }
    std::fprintf(out,
                 "// Generated from %s by quorvel_icon_pixels.\n#pragma once\n\n#include <cstdint>\n\n"
                 "namespace quorvel::icon {\n\ninline constexpr int kSize = %d;\n"
                 "// Premultiplied ARGB, one 32-bit value a pixel, rows from the top.\n"
                 "inline constexpr std::uint32_t kPixels[kSize * kSize] = {\n",
                 Name(argv[1]), image.width());
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            std::fprintf(out, "%s0x%08x,", x % 8 == 0 ? "    " : " ", row[x]);
            if (x % 8 == 7) {
                std::fputc('\n', out);
            }
        }
    }
    std::fprintf(out, "};\n\n}  // namespace quorvel::icon\n");
    return std::fclose(out) == 0 ? 0 : 1;
}
