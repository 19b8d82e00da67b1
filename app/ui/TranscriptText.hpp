#pragma once

#include <QFont>
#include <QString>
#include <QWidget>

#include <array>
#include <cstddef>
#include <vector>

namespace quenly {

// A transcript laid out at the width it is given, cut to a number of lines with an ellipsis
// unless expanded, taking its full height either way.
class TranscriptText : public QWidget {
public:
    TranscriptText(const QString& text, const QFont& font, int collapsedLines, QWidget* parent = nullptr);

    void setExpanded(bool expanded);
    bool isExpanded() const { return expanded_; }
    // Lines drawn at `width` (all of them when expanded).
    int lineCount(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    int lineLimit() const;

    QString text_;
    int collapsedLines_;
    bool expanded_ = false;
    // Layouts ask for the height at a few widths again and again; each answer lays the text out.
    struct CountedLines {
        int width = -1, limit = 0, count = 0;
    };
    mutable std::array<CountedLines, 4> counted_{};
    mutable std::size_t nextCounted_ = 0;
    // The lines last drawn, ellipsis included: a scroll repaints without laying out again.
    struct DrawnLines {
        int width = -1, limit = 0;
        std::vector<QString> lines;
    };
    DrawnLines drawn_;
};

}  // namespace quenly
