#pragma once

#include "app/ui/HeightsByWidth.hpp"

#include <QLabel>
#include <QTextDocument>

#include <memory>
#include <optional>

namespace quenly {

// A word-wrapped rich-text label whose sizes come out as Qt's label gives them, at a fraction
// of the cost: Qt's label lays its whole text out again on every question, and once more to
// restore its previous width, while the reader's nested layouts ask each note about the same
// few widths many times over. This one lays a copy of the text out once per width it is asked
// about and remembers the answers until the text, font or margins change.
class NotesNoteLabel : public QLabel {
public:
    explicit NotesNoteLabel(QWidget* parent = nullptr);

    void setRichText(const QString& text);
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;

private:
    struct Hints {
        QSize preferred;
        QSize minimum;
    };

    // The size of the text laid out `width` wide with margins, as QLabel measures it; a
    // negative width picks the width the text reads best at.
    QSize sizeForWidth(int width) const;
    void prepare() const;
    int widestWord() const;
    QSize withMargins(QSize text) const;
    const Hints& hints() const;
    void forget();

    mutable std::unique_ptr<QTextDocument> document_;
    mutable std::optional<Hints> hints_;
    mutable HeightsByWidth heights_;
};

}  // namespace quenly
