#pragma once

#include "app/ui/ThemedLabel.hpp"

#include <QWidget>

#include <string>

namespace quenly {

// One symbol at a fixed size, in a colour from the window's theme.
class SymbolView : public QWidget {
public:
    SymbolView(std::string symbol, int pixels, ThemedLabel::Ink ink, QWidget* parent = nullptr);

    void setSymbol(std::string symbol);
    void setInk(ThemedLabel::Ink ink);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string symbol_;
    int pixels_;
    ThemedLabel::Ink ink_;
};

}  // namespace quenly
