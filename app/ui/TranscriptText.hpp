#pragma once

#include <QFont>
#include <QString>
#include <QWidget>

#include <optional>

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
    // Layouts ask for the height at the same width again and again; each answer lays the text out.
    struct CountedLines {
        int width, limit, count;
    };
    mutable std::optional<CountedLines> counted_;
};

}  // namespace quenly
