#pragma once

#include "app/ui/DisclosureHeading.hpp"

#include <QString>
#include <QWidget>

#include <optional>

namespace quenly {

// A titled section of a page: an optional rule, the heading (plain, or a disclosure heading
// when the section folds), then, unless folded, the content and an optional footnote.
class EditorialSection : public QWidget {
public:
    struct Heading {
        QString title;
        std::optional<QString> caption = std::nullopt;
        std::optional<QString> footnote = std::nullopt;
        // The plain heading's tooltip; a folding section shows none.
        std::optional<QString> help = std::nullopt;
        bool showsRule = false;
        std::optional<EditorialDisclosure> disclosure = std::nullopt;
    };

    EditorialSection(const Heading& heading, QWidget* content, QWidget* parent = nullptr);
};

}  // namespace quenly
