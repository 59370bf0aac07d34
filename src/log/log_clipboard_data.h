#pragma once

#include <QMimeData>
#include <cstddef>
#include <memory>

#include "log/log_lines.h"

namespace quorvel {

// A selection of the log on the clipboard, rendered only when a reader asks for it: the log only grows,
// so the range stays what it was when copied, and a copy of millions of lines costs nothing until it is
// pasted, and then its UTF-8 size once. It shares the lines with the box, which may be gone by then.
class LogClipboardData final : public QMimeData {
    Q_OBJECT

public:
    LogClipboardData(std::shared_ptr<const LogLines> lines, LogRange range);

    [[nodiscard]] QStringList formats() const override;
    [[nodiscard]] bool hasFormat(const QString& mimeType) const override;

protected:
    [[nodiscard]] QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    std::shared_ptr<const LogLines> lines_;
    LogRange range_;
};

}  // namespace quorvel
